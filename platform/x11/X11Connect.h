#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// A connection of its own to the X server `displayName` names (DISPLAY when empty), with the root
// window of the screen the name chooses. The caller owns the connection.
struct X11Connect {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

// None when the server does not answer or has no such screen. Any thread.
std::optional<X11Connect> connectX11(const std::string& displayName);

// The atom of that name, made if need be; none when the server does not answer. Waits for it.
xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name);

} // namespace orvanta
