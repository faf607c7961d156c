#pragma once

// The keyboard grab of the tests' X clients that hold it as a locker, a menu or a game does.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace orvanta::testx {

// Takes the keyboard for `window`, trying again every 50 ms while another client holds it (a
// window manager may, for a moment); whether it did within `tries`.
inline bool grabKeyboard(xcb_connection_t* connection, xcb_window_t window, int tries) {
    for (int tried = 0; tried < tries; ++tried) {
        auto* reply =
            xcb_grab_keyboard_reply(connection,
                                    xcb_grab_keyboard(connection, 0, window, XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr);
        const bool grabbed = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        if (grabbed)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace orvanta::testx
