#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Types a device's password into an X11 screen locker, and into nothing else. A grab of the
// keyboard alone makes no lock screen (a menu holds one too), nor does a window over every
// monitor (a presentation or a game shows one and holds the keyboard too), so it asks, with the
// server grabbed, for every sign X11 gives of one: another client holds the keyboard; at the top
// of the stacking order mapped override-redirect windows of one client or class cover every
// monitor (one over all, or one on each; in the composite overlay window, where a locker puts
// them there), and that client is a screen locker by its process's name or its windows' class;
// above them are only its own windows and windows that take no keyboard (a notification, a
// tooltip); and no other client has a menu open, which would hold the keyboard itself. A locker
// that reads the password only through a dialog of its own (xscreensaver) is typed to once that
// dialog is up.
//
// The whole text and Return go in within one server grab, right after that look, so nothing can
// change between the look and the last key: the password goes in whole or not at all. Nothing
// the locker reads changes meanwhile — no modifier, no group, no Caps Lock — so what it reads
// cannot depend on when it reads it: each character goes through a key that types it as the
// keyboard stands, or else through a keycode lent to it for the whole typing, of one group (which
// every group reaches) whose every level gives it whatever Shift and Caps Lock are. While it types,
// the keyboard focus is a window of its own, so that a key whose grab vanished lands nowhere; the
// focus is given back after. The keys and the lent characters go to the server from secret memory
// and are never read back. A connection of its own per call; blocks while the server answers and
// the lock screen wakes, so never on the main thread. Any thread; the caller owns nothing of it
// past the call.
class X11LockTyping {
public:
    enum class Outcome {
        // Every character and Return went to the lock screen.
        typed,
        // No lock screen holds the keyboard (nothing does, or something that is not one, or a
        // locker's dialog never came up): nothing was typed.
        nothingHoldsKeyboard,
        // A character the text holds cannot be typed here (a control character, bytes that are
        // not UTF-8, or more characters the keys don't type than free keycodes to lend them):
        // nothing was typed.
        untypable,
        // No X server with XTest and the keyboard extension answers there.
        noDisplay,
    };

    // What the typing lends the keyboard, said before each keycode is bound (with what it held,
    // every keysym of the keycode) and again once it is given back, so that a host killed part
    // way can give them back at its next start.
    struct Lending {
        std::function<void(std::uint8_t keycode, const std::vector<std::uint32_t>& held)> lent;
        std::function<void(std::uint8_t keycode)> givenBack;
    };

    // Wakes the lock screen (a small pointer move, and Shift pressed and let go once a lock
    // screen holds the keyboard), waits for it to read keys, then types `text` (UTF-8) and
    // presses Return.
    static Outcome type(const std::string& displayName, std::string_view text,
                        const Lending& lending);

    // Something holds the keyboard but shows no lock screen: a locker just starting, or one
    // mapping its windows anew, shows it within this; a menu never does.
    static constexpr double lockScreenWithin = 1.0;
    // A screen locker whose full-screen windows are there but not shown holds the keyboard while
    // it fades its cover in: xscreensaver takes 9 s on a busy machine.
    static constexpr double coverWithin = 20.0;
    // A locker with a dialog of its own starts it once woken after its cover shows: xscreensaver's
    // takes seconds on a busy machine, counted from there.
    static constexpr double dialogWithin = 15.0;
    // Lent keycodes stay bound after Return until the lock screen has read the keys: it let go of
    // the keyboard, or the dialog typed into ended; without either sign, this long. A client reads
    // a key through the map as it stands when it gets to the key, not when the key went, and on a
    // busy machine xscreensaver's dialog takes seconds over a password. They stay past the call,
    // on a thread of their own; a later typing into the same display takes them over as they are.
    static constexpr double lentKeysKept = 30.0;
};

} // namespace orvanta
