#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace orvanta {

// A connection of its own to the X server `displayName` names (DISPLAY when empty), with the root
// window of the screen the name chooses. The caller owns the connection.
struct X11Connect {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

// None when the server does not answer or has no such screen. Any thread.
std::optional<X11Connect> connectX11(const std::string& displayName);

} // namespace orvanta
