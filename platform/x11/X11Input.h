#pragma once

#include "platform/desktop/InputEvents.h"
#include "platform/x11/X11Cursor.h"
#include "platform/x11/X11DisplayServer.h"

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {

// The host's input posted into an X server through XTest, as if from a keyboard and mouse: the
// events reach whatever window has the pointer or the focus, never one picked by the host. Mac
// key codes become the keysyms of the same keys and then the keycodes of the current keyboard
// map; modifier flags become modifier keys held while they are set; typed text is, character by
// character, a keysym bound to a keycode the map leaves empty (given back when the input closes);
// scrolling becomes wheel buttons 4–7, the fraction of a step carried to the next event.
// Its own connection, used on the main thread only.
class X11Input : public EventSink {
public:
    // None when no X server answers there or it offers no XTest. `displays` maps points to
    // pixels.
    static std::shared_ptr<X11Input> open(const std::string& displayName,
                                          std::shared_ptr<X11DisplayServer> displays);
    ~X11Input() override;
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    void post(const InputEvent& event) override;
    std::optional<Point> pointerLocation() const override;
    std::uint64_t modifierFlags() const override;
    double doubleClickInterval() const override;
    std::optional<KeyRepeat> keyRepeat() const override;
    std::optional<CursorImage> cursorImage() const override;

    // The keysym of the Mac key code's key; none for a code of no key.
    static std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t keyCode);
    // The keysyms that type the character (UTF-16 units of one grapheme), in order.
    static std::vector<std::uint32_t> keysymsForText(const std::u16string& text);
    // Pixels of scrolling that make one wheel step.
    static constexpr int pixelsPerStep = 40;

private:
    X11Input() = default;

    struct Map {
        xcb_keycode_t first = 0;
        int perKeycode = 0;
        std::vector<xcb_keysym_t> keysyms;
    };
    Map readMap() const;
    // The keycode whose plain key gives the keysym, binding it to a spare keycode when no key
    // of the map does; 0 when none can.
    xcb_keycode_t keycodeFor(std::uint32_t keysym);
    xcb_keycode_t bindSpare(std::uint32_t keysym, const Map& map);
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    void holdModifiers(std::uint64_t flags);
    void moveTo(Point location);
    void scroll(double& carry, std::int32_t pixels, std::uint8_t forward, std::uint8_t back);
    void finish();

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::shared_ptr<X11DisplayServer> displays_;
    // Keycodes the map left empty, bound to a keysym while text needs one.
    std::vector<xcb_keycode_t> spare_;
    std::map<xcb_keysym_t, xcb_keycode_t> bound_;
    std::size_t nextSpare_ = 0;
    // Modifier keysym -> the keycode pressed for it.
    std::map<xcb_keysym_t, xcb_keycode_t> heldModifiers_;
    // Mac key code -> the keycode its press went to, so the release goes there too.
    std::map<std::uint16_t, xcb_keycode_t> heldKeys_;
    // The cursor's picture, on a connection of its own; none without XFixes.
    std::unique_ptr<X11Cursor> cursor_;
    double carryVertical_ = 0;
    double carryHorizontal_ = 0;
};

} // namespace orvanta
