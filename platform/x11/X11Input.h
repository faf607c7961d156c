#pragma once

#include "platform/desktop/InputEvents.h"
#include "platform/x11/X11Cursor.h"
#include "platform/x11/X11DisplayServer.h"

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {

// The host's input posted into an X server through XTest, as if from a keyboard and mouse: the
// events reach whatever window has the pointer or the focus, never one picked by the host. Mac
// key codes become the keysyms of the same keys and then the keycodes of the current keyboard
// map; modifier flags become modifier keys held while they are set, and the Caps Lock key's
// flag the server's Caps Lock. Typed text is typed character by character as the keyboard would:
// a character of the map through its own key with Shift or the level-three key as its level
// needs, one the map lacks through a keycode the map leaves empty, lent to it for a while and
// then given back; the named modifiers are held around each character, and Caps Lock is off
// while text is typed. Scrolling becomes wheel buttons 4–7, the fraction of a step carried to
// the next event. Its own connection, used on the main thread only.
class X11Input : public EventSink, public std::enable_shared_from_this<X11Input> {
public:
    // Runs the work on the main thread that many seconds from now.
    using Later = std::function<void(double seconds, std::function<void()> work)>;

    // None when no X server answers there or it offers no XTest. `displays` maps points to
    // pixels. Without `later`, lent keycodes are given back only when the input closes.
    static std::shared_ptr<X11Input> open(const std::string& displayName,
                                          std::shared_ptr<X11DisplayServer> displays,
                                          Later later = {});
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
    // A client reads a key event through the keyboard map as it stands when the client reads
    // the event, not as it stood when the key went down: a lent keycode is bound to another
    // character, or given back, only once its last press is this old, by when every client that
    // is not stuck has read it.
    static constexpr double settleSeconds = 0.5;
    // Every change of the keyboard map has every client read the map again: a lent keycode is
    // kept for its character while it is in use, and given back once unused this long.
    static constexpr double keepSeconds = 3;

private:
    using Moment = std::chrono::steady_clock::time_point;

    X11Input() = default;

    // The server's keyboard map: per keycode from `first`, `perKeycode` keysyms in the core
    // protocol's columns (group 1's first two levels, group 2's, then group 1's third and
    // fourth).
    struct Map {
        xcb_keycode_t first = 0;
        int perKeycode = 0;
        std::vector<xcb_keysym_t> keysyms;

        std::size_t keycodes() const;
        xcb_keysym_t at(xcb_keycode_t keycode, int column) const;
        bool empty(xcb_keycode_t keycode) const;
        // The first keycode whose plain key gives the keysym; 0 when none.
        xcb_keycode_t plain(xcb_keysym_t keysym) const;
    };
    // How one character is typed: its key, and the level keys held while it is pressed.
    struct Stroke {
        xcb_keycode_t keycode = 0;
        bool shift = false;
        bool levelThree = false;
    };
    // A keycode the map left empty, lent to one character at a time.
    struct Spare {
        xcb_keycode_t keycode = 0;
        // None while it is not lent.
        xcb_keysym_t keysym = 0;
        // When its key last went up or down.
        Moment used{};
    };

    Map readMap() const;
    // The map as last read; read again after the server said it changed.
    const Map& map();
    void readEvents();
    std::optional<Stroke> strokeOnMap(xcb_keysym_t keysym);
    // The keycode whose plain key gives the keysym, lending a spare keycode when no key of the
    // map does; 0 when none can.
    xcb_keycode_t keycodeFor(xcb_keysym_t keysym);
    Spare* lend(xcb_keysym_t keysym);
    bool isOurs(const Spare& spare);
    bool isHeld(xcb_keycode_t keycode) const;
    void bind(xcb_keycode_t keycode, xcb_keysym_t keysym);
    void noteUse(xcb_keycode_t keycode);
    // Gives back the lent keycodes unused for `keepSeconds` (all of them with `all`, once their
    // last use has settled); whether some are still lent.
    bool giveBack(bool all);
    void planGiveBack();
    void typeText(const InputEvent& event);
    void type(const Stroke& stroke, std::uint64_t flags);
    bool capsLockOn() const;
    void toggleCapsLock();
    // Caps Lock back on when typed text turned it off.
    void restoreCapsLock();
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    void roundTrip();
    void holdModifiers(std::uint64_t flags);
    void moveTo(Point location);
    void scroll(double& carry, std::int32_t pixels, std::uint8_t forward, std::uint8_t back);
    void finish();

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::shared_ptr<X11DisplayServer> displays_;
    Later later_;
    std::optional<Map> map_;
    std::vector<Spare> spares_;
    bool giveBackPlanned_ = false;
    // Typed text turned Caps Lock off; it goes on again before other input.
    bool capsLockOwed_ = false;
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
