#pragma once

namespace orvanta {

// The login session's lock screen as far as the host drives it: whether it is locked, locking it,
// and waking the displays. Main thread.
class SessionLock {
public:
    virtual ~SessionLock() = default;

    virtual bool isLocked() const = 0;
    // Asks for the lock at once; the lock screen shows when the system gets to it. False when
    // nothing could be asked, as where nothing can lock this session: then no lock comes at all.
    virtual bool lock() = 0;
    // Declares user activity, so sleeping displays wake.
    virtual void wake() = 0;
};

} // namespace orvanta
