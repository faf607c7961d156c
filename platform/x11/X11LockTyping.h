#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Types a device's password into an X11 screen locker, and into nothing else. A grab of the
// keyboard alone makes no lock screen (a menu holds one too), so before every key, with the
// server grabbed, it asks for every sign X11 gives of one: another client holds the keyboard,
// and at the top of the stacking order mapped override-redirect windows of one client or class
// cover every monitor (one over all, or one on each; in the composite overlay window, where a
// locker puts them there), with nothing above them but windows of that client or class. A locker
// that reads the password only through a dialog of its own (xscreensaver) is typed to once that
// dialog is up. While it types, the keyboard focus is a window of its own, so a key whose grab
// vanished between the check and the key (a locker killed) lands nowhere; the focus is given
// back after. Each character goes through a key of the map — in another group at its level where
// need be, switched for it as a person switches layout — and through a keycode lent to it only
// where no group has it, reused once the lock screen has read it. A connection of its own per
// call; blocks while the server answers and the lock screen wakes, so never on the main thread.
// Any thread; the caller owns nothing of it past the call.
class X11LockTyping {
public:
    enum class Outcome {
        // Every character and Return went to the lock screen.
        typed,
        // No lock screen holds the keyboard (nothing does, or something that is not one, or a
        // locker's dialog never came up): nothing was typed.
        nothingHoldsKeyboard,
        // The lock screen let go part way: what was left was not typed.
        letGo,
        // A character the text holds cannot be typed here (a control character, bytes that are
        // not UTF-8, or no keycode free to lend it): nothing was typed.
        untypable,
        // No X server with XTest and the keyboard extension answers there.
        noDisplay,
    };

    // What the typing lends the keyboard, said before each keycode is first bound (with what it
    // held, every keysym of the keycode) and before the locked group is first switched or Caps
    // Lock lifted (with the group and Caps Lock as they were), and again once each is given
    // back, so that a host killed part way can give them back at its next start. (Keys it holds
    // down a start lets go of in any case.)
    struct Lending {
        std::function<void(std::uint8_t keycode, const std::vector<std::uint32_t>& held)> lent;
        std::function<void(std::uint8_t keycode)> givenBack;
        std::function<void(std::uint8_t lockedGroup, bool capsLock)> stateLent;
        std::function<void()> stateBack;
    };

    // Wakes the lock screen (a small pointer move, and Shift pressed and let go once a lock
    // screen holds the keyboard), waits for it to read keys, then types `text` (UTF-8) and
    // presses Return.
    static Outcome type(const std::string& displayName, std::string_view text,
                        const Lending& lending);

    // Between characters: no keyboard types faster, lock screens read each key before the next
    // comes, and a locker that ends part way is seen gone before much more is typed.
    static constexpr double characterGap = 0.01;
    // How long the group and the modifiers of a character's level stay after its key, at least.
    static constexpr double modifierHold = 0.1;
    // Something holds the keyboard but shows no lock screen: a locker just starting, or one
    // mapping its windows anew, shows it within this; a menu never does.
    static constexpr double lockScreenWithin = 1.0;
    // A locker with a dialog of its own starts it once woken: a busy machine takes a few seconds.
    static constexpr double dialogWithin = 8.0;
    // A lent keycode is bound to another character only this long after its last press: X gives
    // no sign that a client has read a key, and a client reads a key through the map as it
    // stands when it reads the event. Pressed keys are read within milliseconds.
    static constexpr double lentKeyRead = 0.25;
    // Lent keycodes are given back only this long after the last key, for the same reason.
    static constexpr double settleSeconds = 0.5;
};

} // namespace orvanta
