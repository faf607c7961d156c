/*
 * Puts a window with a hand-made cursor under the pointer and checks what X11Cursor reports as the
 * shown cursor. The window lives on a connection of its own, so each change is followed by a round
 * trip before the cursor is read elsewhere. Colours, transparency and hot spot are chosen so that
 * swapped bytes, axes or masks give a different answer.
 */
#include "platform/x11/X11Cursor.h"
#include "platform/x11/XcbReply.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// A window over the top left of the screen whose cursor the test sets, with the pointer on it.
class CursorWindow {
public:
    CursorWindow() {
        connection = xcb_connect(nullptr, nullptr);
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        root = screen->root;
        window = xcb_generate_id(connection);
        // This is the override-redirect value: a window manager leaves such a window where it is
        // put, so it really covers the point the pointer is moved to.
        const std::uint32_t values[] = {1};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 400, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection, window);
        // With no source window, the target is a position in the root. (100, 100) lies inside the
        // 400x400 window, so the server shows that window's cursor.
        xcb_warp_pointer(connection, XCB_NONE, root, 0, 0, 0, 0, 100, 100);
        sync();
    }
    // Closing the connection makes the server destroy the window and the other resources created
    // on it.
    ~CursorWindow() { xcb_disconnect(connection); }

    // A 16x16 cursor: a one-pixel frame in the foreground colour round a background inside, the
    // top left 4x4 corner left out.
    void setCursor(std::uint16_t hotX, std::uint16_t hotY) {
        // Draws one of the cursor's two bitmaps: with true the source, whose set bits take the
        // foreground colour, with false the mask, whose set bits are the pixels shown at all.
        const auto bitmap = [&](bool frame) {
            const xcb_pixmap_t pixmap = xcb_generate_id(connection);
            xcb_create_pixmap(connection, 1, pixmap, window, 16, 16);
            // A row of 16 one-bit pixels needs two bytes but is padded to four, and the lowest bit
            // is the leftmost pixel. For x = 9 that is byte y * 4 + 1, bit 1. This fits a server
            // that announces this padding and bit order.
            std::vector<std::uint8_t> rows(16 * 4, 0);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const bool edge = x == 0 || y == 0 || x == 15 || y == 15;
                    const bool shown = frame ? edge : !(x < 4 && y < 4);
                    if (shown)
                        rows[static_cast<std::size_t>(y) * 4 + x / 8] |=
                            static_cast<std::uint8_t>(1u << (x % 8));
                }
            const xcb_gcontext_t gc = xcb_generate_id(connection);
            xcb_create_gc(connection, gc, pixmap, 0, nullptr);
            xcb_put_image(connection, XCB_IMAGE_FORMAT_XY_PIXMAP, pixmap, gc, 16, 16, 0, 0, 0, 1,
                          static_cast<std::uint32_t>(rows.size()), rows.data());
            xcb_free_gc(connection, gc);
            return pixmap;
        };
        const xcb_pixmap_t source = bitmap(true);
        const xcb_pixmap_t mask = bitmap(false);
        const xcb_cursor_t cursor = xcb_generate_id(connection);
        // A red frame round a blue inside: a mix-up of the bytes' order shows.
        xcb_create_cursor(connection, cursor, source, mask, 0xffff, 0, 0, 0, 0, 0xffff, hotX,
                          hotY);
        xcb_change_window_attributes(connection, window, XCB_CW_CURSOR, &cursor);
        // The window still refers to the cursor, so the server keeps it alive after the id is
        // given up.
        xcb_free_cursor(connection, cursor);
        sync();
    }

    // A reply arrives only after the server has handled the earlier requests of this connection,
    // so any reply works as a barrier. The focus itself is of no interest.
    void sync() {
        own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_window_t window = XCB_NONE;
};

// Rows follow each other without padding, four bytes a pixel: (15, 15) in a 16-wide image starts
// at byte 1020. The coordinates must lie inside the image.
std::array<std::uint8_t, 4> pixel(const Image& image, int x, int y) {
    const auto at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

TEST(X11CursorTest, TheCursorASetWindowShowsComesAsStraightRgbaWithItsHotSpot) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "no X server: run under tools/x11-session";
    const auto displays = X11DisplayServer::open("");
    ASSERT_NE(displays, nullptr);
    CursorWindow window;
    auto cursor = X11Cursor::open("", displays);
    ASSERT_NE(cursor, nullptr);
    const auto before = cursor->image();

    // The two hot spot coordinates differ, so an exchange of x and y would be noticed.
    window.setCursor(3, 5);
    window.sync();
    const auto after = cursor->image();
    ASSERT_TRUE(after);
    EXPECT_NE(before, after);
    ASSERT_EQ(after->image.width, 16);
    ASSERT_EQ(after->image.height, 16);
    ASSERT_EQ(after->image.rgba.size(), 16u * 16 * 4);
    // The screen is at scale 1: points are pixels.
    EXPECT_EQ(after->size, (Size{16, 16}));
    EXPECT_EQ(after->hot, (Point{3, 5}));
    using Pixel = std::array<std::uint8_t, 4>;
    // (15, 15) is on the frame and (8, 8) in the background, both inside the mask. (1, 1) falls in
    // the corner the mask leaves out, so its alpha alone is checked.
    EXPECT_EQ(pixel(after->image, 15, 15), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel(after->image, 8, 8), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixel(after->image, 1, 1)[3], 0);

    // Unchanged, it answers the same.
    EXPECT_EQ(cursor->image(), after);
    // The picture is the same as before and just the hot spot moves, which must still count as a
    // new cursor.
    window.setCursor(0, 0);
    EXPECT_EQ(cursor->image()->hot, (Point{0, 0}));
}

} // namespace
} // namespace orvanta
