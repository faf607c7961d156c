// A stand-in for a desktop's screensaver on a session bus, for tests: it owns
// org.freedesktop.ScreenSaver and answers its interface at /org/freedesktop/ScreenSaver, but locks
// nothing. Each Lock call prints "screensaver: Lock" on standard output. It turns active only when
// asked (SetActive, as the interface offers), or, with --locks-after SECONDS, that long after a
// Lock; each change of the active state is announced with ActiveChanged. Prints
// "screensaver: ready" once it owns the name; exits 1 when it cannot.
//
// usage: orvanta-fake-screensaver [--locks-after SECONDS]

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void say(const char* line) {
    std::printf("screensaver: %s\n", line);
    std::fflush(stdout);
}

class ScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    explicit ScreenSaver(double locksAfter) : locksAfter_(locksAfter) {}

public slots:
    void Lock() {
        say("Lock");
        if (locksAfter_ >= 0)
            QTimer::singleShot(static_cast<int>(locksAfter_ * 1000), this, [this] { SetActive(true); });
    }
    bool GetActive() const { return active_; }
    bool SetActive(bool active) {
        if (active != active_) {
            active_ = active;
            say(active ? "active" : "inactive");
            emit ActiveChanged(active);
        }
        return true;
    }
    void SimulateUserActivity() { say("SimulateUserActivity"); }

signals:
    void ActiveChanged(bool active);

private:
    double locksAfter_;
    bool active_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double locksAfter = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--locks-after") == 0 && i + 1 < argc) {
            locksAfter = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--locks-after SECONDS]\n", argv[0]);
            return 64;
        }
    }
    auto bus = QDBusConnection::sessionBus();
    ScreenSaver saver(locksAfter);
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"))) {
        std::fprintf(stderr, "orvanta-fake-screensaver: can't own org.freedesktop.ScreenSaver on "
                             "the session bus\n");
        return 1;
    }
    say("ready");
    return app.exec();
}

#include "orvanta-fake-screensaver.moc"
