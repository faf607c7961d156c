#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta {

// Types a device's password into an X11 screen locker. While a locker shows its lock screen it
// holds the keyboard grab, so every key XTest posts goes to it and to no application; a client
// that asks for the grab itself is refused with AlreadyGrabbed. So before the first key, and
// again before each character, the grab is asked for with the server grabbed: refused means the
// locker still holds the keyboard and the key goes in before anything else can run; granted means
// nothing holds it, the grab is let go at once and nothing more is typed, since the rest would
// reach whichever window has the focus. A connection of its own per call; blocks while the server
// answers, so never on the main thread.
class X11LockTyping {
public:
    enum class Outcome {
        // Every character and Return went to the keyboard's holder.
        typed,
        // Nothing holds the keyboard: nothing was typed.
        nothingHoldsKeyboard,
        // The holder let go part way: what was left was not typed.
        letGo,
        // A character the text holds cannot be typed here (a control character, bytes that are
        // not UTF-8, or no keycode free to lend it): nothing was typed.
        untypable,
        // No X server with XTest answers there.
        noDisplay,
    };

    // Wakes the lock screen (a small pointer move, and Shift pressed and let go once the grab
    // test shows a locker holds the keyboard), then types `text` (UTF-8) and presses Return.
    static Outcome type(const std::string& displayName, std::string_view text);

    // Between characters: no keyboard types faster, lock screens read each key before the next
    // comes, and a locker that ends part way is seen gone before much more is typed.
    static constexpr double characterGap = 0.01;
    // A keycode lent to a character the keyboard map lacks is given back only this long after
    // the last key: a client reads a key through the map as it stands when it reads the event.
    static constexpr double settleSeconds = 0.5;
};

} // namespace orvanta
