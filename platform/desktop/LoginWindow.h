#pragma once

#include "OrvantaKit/lock/LockScreenSearch.h"
#include "OrvantaKit/support/Geometry.h"
#include "OrvantaKit/support/SecretText.h"

#include <functional>
#include <optional>

namespace orvanta {

// The lock screen as the host reads and drives it to unlock the Mac: its process, its elements,
// whether its password field has the keyboard, and typing into that field alone. A desktop back
// end offers it only where typed text can reach nothing but the lock screen's own field. Main
// thread.
class LoginWindow {
public:
    virtual ~LoginWindow() = default;

    // None while no lock screen shows.
    virtual std::optional<Pid> loginWindowProcess() const = 0;
    // The lock screen's elements, walked breadth first from its application element, at most
    // 400, stopping at the first password field; an empty tree without a lock screen.
    virtual LockScreenSearch::Tree tree(Rect screen) const = 0;
    virtual LockScreenSearch::UnderPoint elementAt(Point point) const = 0;
    virtual bool passwordFieldHasFocus() const = 0;
    virtual void pressLeftArrow() = 0;
    // Types the text and Return into the lock screen's field; false without a lock screen.
    virtual bool type(const SecretText& text) = 0;
    // Calls the handler on the main thread each time the system announces that the screen
    // locked (true) or unlocked (false); the answer stops it.
    virtual std::function<void()> observeLock(std::function<void(bool locked)> handler) = 0;
};

} // namespace orvanta
