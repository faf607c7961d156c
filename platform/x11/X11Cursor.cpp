/*
 * Keeps a copy of the X cursor's picture and gives it out scaled to the display under the pointer.
 * Each call of image first drains the connection's events; a cursor notification among them, or
 * the first call, makes fetch read the picture anew. The pointer's position is asked for each time
 * a picture is given out, so the same picture can change its size in points as the pointer moves
 * between displays.
 */
#include "platform/x11/X11Cursor.h"

#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace orvanta {
namespace {

} // namespace

std::unique_ptr<X11Cursor> X11Cursor::open(const std::string& displayName,
                                           std::shared_ptr<X11DisplayServer> displays) {
    const auto connected = connectX11(displayName);
    if (!connected)
        return nullptr;
    // The cursor object takes the connection at once, so its destructor closes it if XFixes turns
    // out to be absent.
    std::unique_ptr<X11Cursor> cursor(new X11Cursor());
    cursor->connection_ = connected->connection;
    cursor->root_ = connected->root;
    cursor->displays_ = std::move(displays);
    const auto* extension = xcb_get_extension_data(cursor->connection_, &xcb_xfixes_id);
    if (extension == nullptr || extension->present == 0)
        return nullptr;
    // XFixes answers only clients that said which version they speak.
    own(xcb_xfixes_query_version_reply(
        cursor->connection_, xcb_xfixes_query_version(cursor->connection_, 5, 0), nullptr));
    // The server assigns each extension's event numbers at run time, so the notification is known
    // only relative to the first.
    cursor->notifyEvent_ = extension->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    xcb_xfixes_select_cursor_input(cursor->connection_, cursor->root_,
                                   XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    // The flush sends the selection now, ahead of the first picture, so a change after that
    // picture is notified.
    xcb_flush(cursor->connection_);
    return cursor;
}

X11Cursor::~X11Cursor() {
    if (connection_ != nullptr)
        xcb_disconnect(connection_);
}

bool X11Cursor::changed() {
    bool notified = false;
    // The whole queue is emptied, so several changes since the last call cost one fetch. Each
    // event is freed here, whatever its kind.
    while (auto* event = xcb_poll_for_event(connection_)) {
        // The mask drops the top bit, which marks events sent by another client.
        if ((event->response_type & 0x7f) == notifyEvent_)
            notified = true;
        std::free(event);
    }
    return notified;
}

void X11Cursor::fetch() {
    // Dropped first, so a failed read leaves no picture rather than an outdated one.
    picture_.reset();
    auto reply = own(xcb_xfixes_get_cursor_image_reply(
        connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
    if (!reply || reply->width == 0 || reply->height == 0 ||
        xcb_xfixes_get_cursor_image_cursor_image_length(reply.get()) <
            static_cast<int>(reply->width) * reply->height)
        return;
    const int width = reply->width;
    const int height = reply->height;
    // The server's pixels are premultiplied ARGB words, BGRA in memory on this byte order: libyuv
    // takes the alpha out, then orders the bytes as RGBA.
    const auto* words =
        reinterpret_cast<const std::uint8_t*>(xcb_xfixes_get_cursor_image_cursor_image(reply.get()));
    Bytes straight(static_cast<std::size_t>(width) * height * 4);
    Image image{width, height, Bytes(straight.size())};
    // A colour of 64 at alpha 128 becomes about 127 once the alpha is taken out.
    if (libyuv::ARGBUnattenuate(words, width * 4, straight.data(), width * 4, width, height) != 0 ||
        libyuv::ARGBToABGR(straight.data(), width * 4, image.rgba.data(), width * 4, width,
                           height) != 0)
        return;
    picture_ = std::move(image);
    hotX_ = reply->xhot;
    hotY_ = reply->yhot;
}

double X11Cursor::scaleAt(std::int32_t x, std::int32_t y) const {
    if (!displays_)
        return 1;
    for (const auto id : displays_->onlineDisplays().value_or(std::vector<DisplayID>{})) {
        const auto area = displays_->pixelArea(id);
        const auto facts = displays_->display(id);
        // The right and bottom edges are exclusive, so a pixel on a shared border belongs to one
        // display. A display without a positive width is passed over, as it would be divided by
        // below.
        if (!area || !facts || !(facts->bounds.size.width > 0) || x < area->x || y < area->y ||
            x >= area->x + static_cast<std::int64_t>(area->width) ||
            y >= area->y + static_cast<std::int64_t>(area->height))
            continue;
        // An area 3840 pixels wide shown as 1920 points gives 2.
        return area->width / facts->bounds.size.width;
    }
    return 1;
}

std::optional<CursorImage> X11Cursor::image() {
    if (xcb_connection_has_error(connection_) != 0)
        return std::nullopt;
    // changed() stands first so that the queue is drained even while stale_ is set; otherwise old
    // notifications would cause a second fetch.
    if (changed() || stale_) {
        stale_ = false;
        fetch();
    }
    if (!picture_)
        return std::nullopt;
    auto pointer =
        own(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    const double scale = pointer ? scaleAt(pointer->root_x, pointer->root_y) : 1;
    // At scale 2 a picture 48 pixels wide is 24 points wide, and a hot spot at 10 moves to 5; the
    // pixels themselves stay as they are.
    return CursorImage{*picture_,
                       Size{picture_->width / scale, picture_->height / scale},
                       Point{hotX_ / scale, hotY_ / scale}};
}

} // namespace orvanta
