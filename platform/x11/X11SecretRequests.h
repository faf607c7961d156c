#pragma once

#include "OrvantaKit/support/SecretMemory.h"

#include <xcb/xcb.h>

#include <cstdint>

namespace orvanta {

// Requests whose bytes tell a password — the keys that type it, the characters keycodes are lent
// to — built in secret memory and written to the X server straight from there: xcb copies a
// small request into a buffer of its own and leaves it there once sent, and these never pass
// through it. The thread of the connection's owner; one per connection.
class X11SecretRequests {
public:
    explicit X11SecretRequests(xcb_connection_t* connection);
    X11SecretRequests(const X11SecretRequests&) = delete;
    X11SecretRequests& operator=(const X11SecretRequests&) = delete;

    // Whether the server has the test and keyboard extensions the requests go to.
    bool ready() const { return xtest_ != 0 && xkb_ != 0; }

    // A press and a release of the keycode, as from a keyboard.
    void key(xcb_keycode_t keycode);

    // Binds `keysyms.size()` keycodes from `first` on, one keysym each: one group, of the key type
    // `type`, whose `width` levels all give the keysym. `minKeyCode` and `maxKeyCode` are the
    // keyboard's own.
    void bindKeys(std::uint16_t device, xcb_keycode_t minKeyCode, xcb_keycode_t maxKeyCode,
                  xcb_keycode_t first, std::uint8_t type, std::uint8_t width,
                  const SecretVector<xcb_keysym_t>& keysyms);

    // Writes what was added, in order; whether it went. The buffer is emptied either way.
    bool send();

private:
    template <typename Request> void append(const Request& request);

    xcb_connection_t* connection_;
    std::uint8_t xtest_ = 0;
    std::uint8_t xkb_ = 0;
    SecretBytes bytes_;
    std::uint64_t requests_ = 0;
};

} // namespace orvanta
