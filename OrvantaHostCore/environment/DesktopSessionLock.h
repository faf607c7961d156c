#pragma once

#include "platform/desktop/SessionLock.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QDBusServiceWatcher;

namespace orvanta {

// The lock of the login session the host runs in, on a Linux desktop. It locks through logind
// (LockSession of this process's session) where logind runs and knows the session, else through
// the session bus's screensaver (org.freedesktop.ScreenSaver.Lock). Locked means that the session
// says so (logind's LockedHint) or that the screensaver is active; either changing is announced.
// Asking for a lock changes nothing by itself: the state follows only what the locker reports, so
// a lock that did not happen is never taken for one. Main thread.
class DesktopSessionLock final : public QObject, public SessionLock {
    Q_OBJECT

public:
    // `system` and `session` may be unconnected: that side then locks nothing.
    static std::shared_ptr<DesktopSessionLock> make(QDBusConnection system,
                                                    QDBusConnection session);
    ~DesktopSessionLock() override;

    bool isLocked() const override;
    bool lock() override;
    void wake() override;

    // Calls the handler on the main thread with the new state each time it changes; the answer
    // stops it.
    std::function<void()> observeLock(std::function<void(bool locked)> handler);

    // Whether logind knows this session or a screensaver is on the session bus now, without
    // asking the bus.
    bool canLock() const;
    // Which way a lock goes, for the log: "logind (session 3)", "the screensaver" or "nothing".
    std::string lockerName() const;

private slots:
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);
    void screensaverActiveChanged(bool active);
    void screensaverCame();
    void screensaverWent();

private:
    DesktopSessionLock(QDBusConnection system, QDBusConnection session);

    void findSession();
    void readLockedHint();
    void readScreensaver();
    void announce(bool before);

    QDBusConnection system_;
    QDBusConnection session_;
    QDBusServiceWatcher* watcher_ = nullptr;
    // logind's object and id of this session; empty without logind or outside a session.
    QString sessionPath_;
    QString sessionId_;
    bool lockedHint_ = false;
    bool screensaverActive_ = false;
    bool screensaverPresent_ = false;
    int nextObserver_ = 0;
    std::map<int, std::function<void(bool)>> observers_;
};

} // namespace orvanta
