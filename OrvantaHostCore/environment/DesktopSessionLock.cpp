/*
 * Finds the login session on D-Bus, follows whether it is locked, and sends lock and wake
 * requests. The constructor reads the first state with blocking calls; after that, bus signals
 * reach the private slots. Two flags, logind's hint and the screensaver's activity, together make
 * isLocked(). Each slot takes that answer before touching a flag and passes it to announce(),
 * which calls the observers only when the combined answer differs. lock() touches neither flag, so
 * a request shows up as a change only once a signal reports it.
 */
#include "OrvantaHostCore/environment/DesktopSessionLock.h"

#include "OrvantaKit/support/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>

#include <cstdlib>
#include <unistd.h>

namespace orvanta {
namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString saver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString saverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// A bus service that has not answered in this long is not going to help the lock.
constexpr int answerWithin = 2000;

// Asks the bus itself whether the name has an owner now, so the services are not called just to
// find out. A bus that is not connected and a query that fails both count as "not registered".
bool registered(const QDBusConnection& bus, const QString& name) {
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    const auto reply = bus.interface()->isServiceRegistered(name);
    return reply.isValid() && reply.value();
}

// Blocks without running an event loop, so no slot of this class can run in the middle of a read
// and see half-updated state. The price is that the main thread may stand still for up to 2000 ms
// per call.
QDBusMessage call(const QDBusConnection& bus, const QDBusMessage& message) {
    return bus.call(message, QDBus::Block, answerWithin);
}

// Both tests are needed: callers take arguments().front() straight away, which would be undefined
// on an empty list, and an error reply may carry arguments too.
bool answered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// The property's value, or an invalid variant when it cannot be read.
QVariant sessionProperty(const QDBusConnection& bus, const QString& path, const QString& name) {
    auto message =
        QDBusMessage::createMethodCall(login1, path, propertiesInterface, QStringLiteral("Get"));
    message << sessionInterface << name;
    const auto reply = call(bus, message);
    if (!answered(reply))
        return {};
    // Get answers with a D-Bus variant around the value, hence two steps: the argument as a
    // QDBusVariant, then what it holds.
    return reply.arguments().front().value<QDBusVariant>().variant();
}

// Logs what went wrong when an asynchronous call answers with an error.
void logFailure(QDBusPendingCall pending, QObject* parent, std::string what) {
    // The parent owns the watcher and is also the context of the connection, so nothing is logged
    // or called once the parent is gone. After an answer the watcher goes by deleteLater, because
    // it is still emitting its signal at that point.
    auto* watcher = new QDBusPendingCallWatcher(pending, parent);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, parent, [watcher, what = std::move(what)] {
            if (watcher->isError())
                Log::line("host: " + what + " (" + watcher->error().message().toStdString() + ")");
            watcher->deleteLater();
        });
}

} // namespace

std::shared_ptr<DesktopSessionLock> DesktopSessionLock::make(QDBusConnection system,
                                                             QDBusConnection session) {
    // The constructor is private, so std::make_shared cannot be used here.
    return std::shared_ptr<DesktopSessionLock>(
        new DesktopSessionLock(std::move(system), std::move(session)));
}

DesktopSessionLock::DesktopSessionLock(QDBusConnection system, QDBusConnection session)
    : system_(std::move(system)), session_(std::move(session)) {
    findSession();
    if (session_.isConnected()) {
        // A screensaver that starts (or ends) after the host is followed all the same.
        watcher_ = new QDBusServiceWatcher(saver, session_,
                                           QDBusServiceWatcher::WatchForRegistration |
                                               QDBusServiceWatcher::WatchForUnregistration,
                                           this);
        connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this,
                &DesktopSessionLock::screensaverCame);
        connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this,
                &DesktopSessionLock::screensaverWent);
        // This subscribes by service name, so it also serves a screensaver that starts later.
        session_.connect(saver, saverPath, saver, QStringLiteral("ActiveChanged"), this,
                         SLOT(screensaverActiveChanged(bool)));
        // Read after subscribing: a change that happens during the blocking call is still
        // delivered to the slots afterwards. In the other order a change between the read and the
        // subscription would be lost.
        readScreensaver();
    }
}

DesktopSessionLock::~DesktopSessionLock() {
    // The path is set only together with its subscription in findSession(), so a non-empty path
    // means there is one to undo. The arguments must match those of the connect call, or the match
    // stays in place.
    if (!sessionPath_.isEmpty())
        system_.disconnect(login1, sessionPath_, propertiesInterface,
                           QStringLiteral("PropertiesChanged"), this,
                           SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    if (session_.isConnected())
        session_.disconnect(saver, saverPath, saver, QStringLiteral("ActiveChanged"), this,
                            SLOT(screensaverActiveChanged(bool)));
}

// Leaves the path and the id both empty on each early return. The other methods read an empty id
// as "logind cannot help" and turn to the screensaver.
void DesktopSessionLock::findSession() {
    if (!registered(system_, login1))
        return;
    auto byPid = QDBusMessage::createMethodCall(login1, managerPath, managerInterface,
                                                QStringLiteral("GetSessionByPID"));
    // The cast fixes the D-Bus type: the method takes an unsigned 32-bit number, and a plain int
    // would be sent with another signature.
    byPid << static_cast<uint>(::getpid());
    auto reply = call(system_, byPid);
    if (!answered(reply)) {
        // Started outside the session's process tree (by a service manager, say): the session
        // the environment names.
        const char* id = std::getenv("XDG_SESSION_ID");
        if (id == nullptr || *id == '\0')
            return;
        auto byId = QDBusMessage::createMethodCall(login1, managerPath, managerInterface,
                                                   QStringLiteral("GetSession"));
        byId << QString::fromUtf8(id);
        // Replaces the failed reply, so both ways of finding the session go on with the same code
        // below.
        reply = call(system_, byId);
        if (!answered(reply))
            return;
    }
    const QString path = reply.arguments().front().value<QDBusObjectPath>().path();
    // Both names are kept because they serve different calls: signals and properties go by the
    // object path, LockSession takes the id.
    const QString id = sessionProperty(system_, path, QStringLiteral("Id")).toString();
    if (path.isEmpty() || id.isEmpty())
        return;
    sessionPath_ = path;
    sessionId_ = id;
    system_.connect(login1, sessionPath_, propertiesInterface, QStringLiteral("PropertiesChanged"),
                    this, SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    // As with the screensaver, the state is read only after its signal is subscribed to.
    readLockedHint();
}

// A hint that cannot be read counts as unlocked.
void DesktopSessionLock::readLockedHint() {
    const QVariant hint = sessionProperty(system_, sessionPath_, QStringLiteral("LockedHint"));
    lockedHint_ = hint.isValid() && hint.toBool();
}

void DesktopSessionLock::readScreensaver() {
    // Cleared first, so that a screensaver that is absent or does not answer GetActive counts as
    // inactive and no earlier value survives.
    screensaverActive_ = false;
    screensaverPresent_ = registered(session_, saver);
    if (!screensaverPresent_)
        return;
    const auto reply = call(session_, QDBusMessage::createMethodCall(saver, saverPath, saver,
                                                                     QStringLiteral("GetActive")));
    screensaverActive_ = answered(reply) && reply.arguments().front().toBool();
}

// Either source is enough. With the hint true, a screensaver that ends leaves the session locked,
// and announce() stays silent.
bool DesktopSessionLock::isLocked() const {
    return lockedHint_ || screensaverActive_;
}

// True means that a request went out, not that the session is locked; callers learn that from
// isLocked() or observeLock().
bool DesktopSessionLock::lock() {
    // The id is found once at construction, so the bus is asked again whether logind is still
    // there before relying on it.
    if (!sessionId_.isEmpty() && registered(system_, login1)) {
        auto message = QDBusMessage::createMethodCall(login1, managerPath, managerInterface,
                                                      QStringLiteral("LockSession"));
        message << sessionId_;
        // The error, if one comes, arrives after true has been returned. It is logged, and the
        // screensaver is not tried in its place.
        logFailure(system_.asyncCall(message, answerWithin), this,
                   "logind didn't lock session " + sessionId_.toStdString());
        return true;
    }
    if (registered(session_, saver)) {
        logFailure(session_.asyncCall(QDBusMessage::createMethodCall(saver, saverPath, saver,
                                                                     QStringLiteral("Lock")),
                                      answerWithin),
                   this, "the screensaver didn't lock the session");
        return true;
    }
    Log::line("host: can't lock the Mac — neither logind nor a screensaver on the session bus "
              "can lock this session");
    return false;
}

void DesktopSessionLock::wake() {
    if (!registered(session_, saver))
        return;
    // The reply is dropped: a wake that fails is neither logged nor reported.
    session_.asyncCall(QDBusMessage::createMethodCall(saver, saverPath, saver,
                                                      QStringLiteral("SimulateUserActivity")),
                       answerWithin);
}

// The handler is not called with the present state, only on later changes. Ids count up and are
// not reused, so calling the returned function twice cannot remove someone else's handler. The
// QPointer turns null with this object, so the function may outlive it.
std::function<void()> DesktopSessionLock::observeLock(std::function<void(bool locked)> handler) {
    const int id = nextObserver_++;
    observers_[id] = std::move(handler);
    return [self = QPointer<DesktopSessionLock>(this), id] {
        if (self)
            self->observers_.erase(id);
    };
}

bool DesktopSessionLock::canLock() const {
    return !sessionId_.isEmpty() || screensaverPresent_;
}

std::string DesktopSessionLock::lockerName() const {
    // Same order of preference as lock(): logind first, then the screensaver.
    if (!sessionId_.isEmpty())
        return "logind (session " + sessionId_.toStdString() + ")";
    if (registered(session_, saver))
        return "the screensaver";
    return "nothing";
}

void DesktopSessionLock::sessionPropertiesChanged(const QString& interface,
                                                  const QVariantMap& changed,
                                                  const QStringList& invalidated) {
    // The signal covers each interface of the session object, so changes of the others are passed
    // over.
    if (interface != sessionInterface)
        return;
    const bool before = isLocked();
    // The sender may put the new value in `changed` or merely name the property in `invalidated`;
    // in the second case it has to be fetched.
    if (const auto hint = changed.find(QStringLiteral("LockedHint")); hint != changed.end())
        lockedHint_ = hint->toBool();
    else if (invalidated.contains(QStringLiteral("LockedHint")))
        readLockedHint();
    else
        return;
    announce(before);
}

void DesktopSessionLock::screensaverActiveChanged(bool active) {
    const bool before = isLocked();
    screensaverActive_ = active;
    announce(before);
}

void DesktopSessionLock::screensaverCame() {
    const bool before = isLocked();
    // A screensaver can already be active when it registers, and then no ActiveChanged need
    // follow, so its state is asked for.
    readScreensaver();
    announce(before);
}

// A service that has left the bus sends no ActiveChanged, so the flag is cleared here; otherwise
// the session would go on counting as locked.
void DesktopSessionLock::screensaverWent() {
    const bool before = isLocked();
    screensaverActive_ = false;
    screensaverPresent_ = false;
    announce(before);
}

// `before` must be taken before the caller changes a flag. If the hint turns true while the
// screensaver is already active, both answers are true and nobody is called.
void DesktopSessionLock::announce(bool before) {
    const bool now = isLocked();
    if (now == before)
        return;
    // A copy: a handler may stop its own observing.
    const auto observers = observers_;
    // Since the round runs over the copy, a handler removed by an earlier one in the same round is
    // still called this once.
    for (const auto& [id, handler] : observers)
        handler(now);
}

} // namespace orvanta
