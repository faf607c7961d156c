/*
 * Runs a separate D-Bus session bus for tests, with optional helper processes on it. The
 * constructor starts the daemon and keeps the address it prints; later child processes get that
 * address through their environment, and calls made from here connect to it directly. A
 * screensaver and an accessibility bus launcher can then be started, each start waiting until its
 * service answers or time runs out. The destructor stops the helpers before the daemon and puts
 * back the environment variables recorded at construction.
 */
#include "e2e/x11/PrivateSessionBus.h"

#include "e2e/LocalNetwork.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstdlib>

#ifndef ORVANTA_FAKE_SCREENSAVER
#error "ORVANTA_FAKE_SCREENSAVER names the stand-in screensaver"
#endif
#ifndef ORVANTA_SESSION_BUS_CONFIG
#error "ORVANTA_SESSION_BUS_CONFIG names the private session bus's configuration"
#endif
#ifndef ORVANTA_ATSPI_BUS_LAUNCHER
#error "ORVANTA_ATSPI_BUS_LAUNCHER names the accessibility bus's launcher"
#endif

namespace orvanta::e2e {
namespace {

const QString busName = QStringLiteral("orvanta-private-session");

// Asks the process to exit, and kills it only if it is still running after 2 seconds, so teardown
// waits about 4 seconds at most per process.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

} // namespace

PrivateSessionBus::PrivateSessionBus() {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"}) {
        const char* value = std::getenv(name);
        // An unset variable is stored as nullopt, distinct from one set to an empty string, so the
        // destructor knows whether to set or unset it.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
        folder_ = pattern;
    daemon_.setProgram("dbus-daemon");
    daemon_.setArguments(
        {"--config-file=" ORVANTA_SESSION_BUS_CONFIG, "--nofork", "--print-address=1"});
    daemon_.start();
    if (!daemon_.waitForStarted(5000))
        return;
    // The daemon prints its address as one line on standard output; trimming drops the newline,
    // which would otherwise end up in the address.
    waitUntil([this] { return daemon_.canReadLine(); }, 5);
    address_ = daemon_.readLine().trimmed().toStdString();
}

PrivateSessionBus::~PrivateSessionBus() {
    if (saver_)
        stop(*saver_);
    if (launcher_)
        stop(*launcher_);
    QDBusConnection::disconnectFromBus(busName);
    stop(daemon_);
    std::error_code ignored;
    // With no folder created the path is empty and nothing is removed. The error code overload
    // keeps a failed removal from throwing out of the destructor.
    if (!folder_.empty())
        std::filesystem::remove_all(folder_, ignored);
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

QProcessEnvironment PrivateSessionBus::environment() const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address_));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder_.string()));
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((folder_ / "cache").string()));
    return environment;
}

bool PrivateSessionBus::startScreensaver(std::optional<double> locksAfter) {
    saver_ = std::make_unique<QProcess>();
    saver_->setProcessEnvironment(environment());
    QStringList arguments;
    // Tests whether a value is present, not whether it is nonzero: 0 still passes "--locks-after
    // 0", while nullopt passes no option.
    if (locksAfter)
        arguments << "--locks-after" << QString::number(*locksAfter);
    saver_->start(ORVANTA_FAKE_SCREENSAVER, arguments);
    return waitUntil([this] { return said("screensaver: ready"); }, 5);
}

int PrivateSessionBus::said(const std::string& fragment) {
    // Reading drains the pipe, so output is appended to heard_ and each count covers everything
    // heard so far, not just what is new.
    if (saver_)
        heard_ += saver_->readAllStandardOutput().toStdString();
    int count = 0;
    for (std::size_t at = heard_.find(fragment); at != std::string::npos;
         at = heard_.find(fragment, at + 1))
        ++count;
    return count;
}

bool PrivateSessionBus::setActive(bool active) {
    auto bus = QDBusConnection::connectToBus(QString::fromStdString(address_), busName);
    auto call = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver",
                                               "/org/freedesktop/ScreenSaver",
                                               "org.freedesktop.ScreenSaver", "SetActive");
    call << active;
    // An error reply or no answer within 5 seconds gives false.
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

bool PrivateSessionBus::startAccessibilityBus() {
    launcher_ = std::make_unique<QProcess>();
    launcher_->setProcessEnvironment(environment());
    launcher_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher_->start(ORVANTA_ATSPI_BUS_LAUNCHER, {});
    auto bus = QDBusConnection::connectToBus(QString::fromStdString(address_), busName);
    return waitUntil(
        [&] {
            auto call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                       "org.a11y.Bus", "GetAddress");
            const auto reply = bus.call(call, QDBus::Block, 1000);
            // Until the launcher has registered its name the call returns an error, so the poll
            // repeats until a non-empty address arrives.
            return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                   !reply.arguments().front().toString().isEmpty();
        },
        10);
}

} // namespace orvanta::e2e
