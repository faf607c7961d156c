/*
 * Opens a connection to an X server and finds the root window of the chosen screen, and turns
 * names into atoms by a blocking round trip.
 */
#include "platform/x11/X11Connect.h"

#include "platform/x11/XcbReply.h"

namespace orvanta {

std::optional<X11Connect> connectX11(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    // xcb reports failure through an error state on a connection object, which must still be
    // disconnected to free it.
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        if (connection != nullptr)
            xcb_disconnect(connection);
        return std::nullopt;
    }
    // The roots come in screen order, so screen 1 is one step on; running out means there is no
    // such screen.
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem != 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    return X11Connect{connection, screens.data->root};
}

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
    const auto reply = own(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

} // namespace orvanta
