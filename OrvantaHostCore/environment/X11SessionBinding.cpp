#include "OrvantaHostCore/environment/X11SessionBinding.h"

#include "OrvantaHostCore/environment/DesktopSessionLock.h"
#include "OrvantaKit/support/Log.h"
#include "platform/x11/X11ColorTables.h"

namespace orvanta {

void bindX11Session(HostEnvironment& e, Desktop& desktop, const std::string& displayName) {
    // Without RandR's tables no monitor is darkened: better lit than darkened in make-believe.
    desktop.colors = X11ColorTables::open(displayName);

    const auto lock =
        DesktopSessionLock::make(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    desktop.lock = lock;
    e.lockScreen.isLocked = [lock] { return lock->isLocked(); };
    e.lockScreen.lock = [lock] { lock->lock(); };
    e.lockScreen.wake = [lock] { lock->wake(); };
    e.observeScreenLock = [lock](std::function<void(bool)> handler) {
        return lock->observeLock(std::move(handler));
    };
    Log::line("host: the session locks through " + lock->lockerName() +
              (lock->isLocked() ? " (locked now)" : ""));
}

} // namespace orvanta
