#pragma once

#include "platform/x11/X11Keyboards.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace orvanta {

class X11ChangeRecord;
class X11TypingKeyboard;

// Typed keys go as if no modifier were held on this computer's keyboards: the modifier keys
// held there (or through another program's XTest) go up while they are typed, and for text Caps
// Lock goes off; once the typing is done each is as the person left it, a key let go meanwhile
// staying up. A lifted Caps Lock is noted in the change record before the server has it.
//
// One per X11 input, owned by its worker, on the worker's connection and thread.
class X11LocalModifiers {
public:
    X11LocalModifiers(xcb_connection_t* connection, xcb_window_t root, X11TypingKeyboard& keyboard,
                      const X11ChangeRecord& record, std::function<void(bool press)> posting);

    // Before typed keys (text with `text`); `device` are the keys the device holds itself,
    // which stay as they are.
    void prepare(bool text, const std::set<xcb_keycode_t>& device);
    // Caps Lock and the lifted keys are the person's again.
    void finish();
    // The device set Caps Lock itself: it is not put back after the text.
    void forgetCapsLock() { capsLockOwed_ = false; }
    // The keyboards behind the core keyboard.
    const X11Keyboards& keyboards() const { return keyboards_; }

private:
    // A modifier key held on this computer's keyboard (or through another program's XTest),
    // lifted while the device's keys are typed: the keyboards that held it, none for XTest.
    struct Lifted {
        xcb_keycode_t keycode = 0;
        std::vector<std::uint8_t> holders;
    };

    void restoreCapsLock();
    void lift(const std::set<xcb_keycode_t>& device);
    void putBack();

    xcb_connection_t* connection_;
    xcb_window_t root_;
    X11TypingKeyboard& keyboard_;
    const X11ChangeRecord& record_;
    std::function<void(bool press)> posting_;
    X11Keyboards keyboards_;
    // Typed text turned Caps Lock off; it goes on again once the text is done.
    bool capsLockOwed_ = false;
    std::vector<Lifted> lifted_;
};

} // namespace orvanta
