#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvanta {

// The keyboards behind an X server's core keyboard, as its input extension tells them: the XTest
// keyboard, which every program's XTest keys come from (the host's among them), and the others:
// this computer's own, and any a program made. A key is down on the core keyboard, and in the
// state of every key event, while any of them holds it; XTest lets go of it there whichever
// keyboard pressed it, while that keyboard goes on holding it. So what each holds tells whose a
// held key is, and a key lifted for a while is put back on the keyboard that holds it.
//
// One per X11 input, owned by its worker, on the worker's connection and thread.
class X11Keyboards {
public:
    using Keys = std::array<std::uint8_t, 32>;

    // What the keyboards hold: a bit per keycode, as the core protocol's key map.
    struct Holders {
        Keys test{};
        // Each other keyboard by its device id, and what it holds.
        std::vector<std::pair<std::uint8_t, Keys>> others;

        bool heldByTest(xcb_keycode_t keycode) const;
        // The other keyboards that hold it.
        std::vector<std::uint8_t> othersHolding(xcb_keycode_t keycode) const;
    };

    // Without the input extension (2.0 or later) nothing is told.
    explicit X11Keyboards(xcb_connection_t* connection);

    // None when the server cannot tell.
    std::optional<Holders> holders() const;
    // A press or release of the key as if from that keyboard.
    void post(std::uint8_t keyboard, bool press, xcb_keycode_t keycode) const;

    static bool holds(const Keys& keys, xcb_keycode_t keycode) {
        return (keys[keycode / 8] & (1u << (keycode % 8))) != 0;
    }

private:
    xcb_connection_t* connection_;
    // The extension's first event: its device key press follows it, then the release.
    std::optional<std::uint8_t> firstEvent_;
};

} // namespace orvanta
