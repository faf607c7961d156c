#pragma once

#include "platform/desktop/InputEvents.h"
#include "platform/x11/X11DisplayServer.h"

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// The X server's cursor as XFixes shows it, on a connection of its own: its picture is fetched
// again only after the server said the cursor changed, and its size and hot spot are given in
// points of the display the pointer is on. Main thread.
class X11Cursor {
public:
    // None when no X server answers there or it offers no XFixes.
    static std::unique_ptr<X11Cursor> open(const std::string& displayName,
                                           std::shared_ptr<X11DisplayServer> displays);
    ~X11Cursor();
    X11Cursor(const X11Cursor&) = delete;
    X11Cursor& operator=(const X11Cursor&) = delete;

    // None when the server shows no cursor or could not give it.
    std::optional<CursorImage> image();

private:
    X11Cursor() = default;
    bool changed();
    void fetch();
    double scaleAt(std::int32_t x, std::int32_t y) const;

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::shared_ptr<X11DisplayServer> displays_;
    std::uint8_t notifyEvent_ = 0;
    bool stale_ = true;
    // The last picture read, in pixels, straight RGBA.
    std::optional<Image> picture_;
    std::int32_t hotX_ = 0;
    std::int32_t hotY_ = 0;
};

} // namespace orvanta
