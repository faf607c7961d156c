// A stand-in for logind on a private system bus, for tests: it owns org.freedesktop.login1 and
// knows one session, "c1", which every process belongs to. LockSession prints "logind:
// LockSession <id>" on standard output and locks nothing; with --locks-after SECONDS the session's
// LockedHint turns true that long after, as a locker would set it. SetLockedHint on the session
// sets it at once. Each change of LockedHint is announced with PropertiesChanged. Prints
// "logind: ready" once it owns the name; exits 1 when it cannot.
//
// usage: orvanta-fake-logind [--locks-after SECONDS]

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c1");
const QString sessionId = QStringLiteral("c1");

void say(const QString& line) {
    std::printf("logind: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Session final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(bool LockedHint READ lockedHint)

public:
    QString id() const { return sessionId; }
    bool lockedHint() const { return locked_; }

public slots:
    void SetLockedHint(bool locked) {
        if (locked == locked_)
            return;
        locked_ = locked;
        say(locked ? QStringLiteral("locked") : QStringLiteral("unlocked"));
        auto signal = QDBusMessage::createSignal(
            sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.freedesktop.login1.Session")
               << QVariantMap{{QStringLiteral("LockedHint"), locked}} << QStringList();
        QDBusConnection::systemBus().send(signal);
    }

private:
    bool locked_ = false;
};

class Manager final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    Manager(Session& session, double locksAfter) : session_(session), locksAfter_(locksAfter) {}

public slots:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(sessionPath); }
    QDBusObjectPath GetSession(const QString& id) {
        if (id != sessionId)
            sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                           QStringLiteral("No session '%1' known").arg(id));
        return QDBusObjectPath(sessionPath);
    }
    void LockSession(const QString& id) {
        say(QStringLiteral("LockSession ") + id);
        if (id == sessionId && locksAfter_ >= 0)
            QTimer::singleShot(static_cast<int>(locksAfter_ * 1000), this,
                               [this] { session_.SetLockedHint(true); });
    }

private:
    Session& session_;
    double locksAfter_;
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
    auto bus = QDBusConnection::systemBus();
    Session session;
    Manager manager(session, locksAfter);
    const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, exported) ||
        !bus.registerObject(sessionPath, &session, exported) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "orvanta-fake-logind: can't own org.freedesktop.login1 on the system "
                             "bus\n");
        return 1;
    }
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "orvanta-fake-logind.moc"
