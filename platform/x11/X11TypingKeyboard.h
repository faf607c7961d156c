#pragma once

#include "platform/x11/TypingKeyboard.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

namespace orvanta {

class X11ChangeRecord;

// An X server's core keyboard as the device's input types on it: its map through the keyboard
// extension (read again whenever the server says it changed, and the active layout followed),
// the key and level that type each keysym of the active layout, the keys of the modifier map,
// changes of the map, and the keys and buttons posted through XTest.
//
// One per X11 input, owned by its worker, on the worker's connection and thread.
class X11TypingKeyboard : public TypingKeyboard {
public:
    // What the keyboard asks of the worker it runs on.
    struct Worker {
        // A key event (a press or a release) is about to go to the focused window.
        std::function<void(bool press)> posting;
        // Waits for the clients as `waitForReaders` says.
        std::function<bool(Moment settled, bool interruptible)> waitForReaders;
        // Reads the events the server sent meanwhile.
        std::function<void()> catchUp;
    };

    // Reads the map; `keymap()` is null when it can't be read.
    X11TypingKeyboard(xcb_connection_t* connection, xcb_window_t root, std::int32_t device,
                      std::uint8_t xkbEvent, Worker worker);
    ~X11TypingKeyboard() override;
    X11TypingKeyboard(const X11TypingKeyboard&) = delete;
    X11TypingKeyboard& operator=(const X11TypingKeyboard&) = delete;

    std::vector<std::uint8_t> keycodes() const override;
    bool empty(std::uint8_t keycode) const override;
    std::optional<Keysyms> oneGroup(std::uint8_t keycode) const override;
    bool twoLevels() const override { return levelKeys_[0] != 0; }
    bool change(const std::map<std::uint8_t, Keysyms>& changes) override;
    bool waitForReaders(Moment settled, bool interruptible) override {
        return worker_.waitForReaders(settled, interruptible);
    }
    void catchUp() override { worker_.catchUp(); }

    const xkb_keymap* keymap() const { return keymap_; }
    // What an event from the server says of the map and the active layout.
    void note(const xcb_generic_event_t* event);
    // Reads the map again where it changed; whether it did.
    bool reread();
    // Indexes the keys of the active layout, the keycodes `lent` apart.
    void index(const std::set<std::uint8_t>& lent);
    // The key of the map that types the keysym, and the modifiers of its level.
    std::optional<Stroke> mapped(std::uint32_t keysym) const;
    // The key of the position of the XKB name ("AC01"); 0 for none.
    xcb_keycode_t position(const char* name) const;
    // The key of the Mac key code's position.
    xcb_keycode_t position(std::uint16_t macKeyCode) const;
    // Per real modifier, the key that sets it for a level: Shift, the level-three and level-five
    // keys; 0 where none.
    xcb_keycode_t levelKey(int mod) const { return levelKeys_[static_cast<std::size_t>(mod)]; }
    // Every key of the modifier map but Caps Lock's.
    const std::set<xcb_keycode_t>& modifierKeys() const { return modifierKeys_; }

    // A key or button event through XTest; motion to the root window's pixel.
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    void roundTrip();
    bool capsLockOn();
    void toggleCapsLock();

    // Gives back what the change record says typing lent and a host that died left lent: the
    // keycodes that still hold what they were lent (one another program bound since is its
    // own), and Caps Lock where it is off still, and the layout the lock typing switched from.
    void giveBackEarlierRun(const X11ChangeRecord& record);

private:
    const xkb_keysym_t* symsAt(xkb_keycode_t key, xkb_layout_index_t layout,
                               xkb_level_index_t level, int& count) const;
    std::optional<xkb_layout_index_t> layoutOf(xkb_keycode_t key) const;
    xcb_keysym_t keysymAt(xkb_keycode_t key, xkb_level_index_t level) const;
    void readModifierKeys();
    std::uint8_t levelMods() const;
    std::vector<std::uint32_t> keysymsOf(xcb_keycode_t keycode);
    std::uint8_t lockedGroup();

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::int32_t device_;
    std::uint8_t xkbEvent_;
    Worker worker_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    bool stale_ = true;
    // The active layout (XKB group).
    std::uint32_t group_ = 0;
    // The keycodes lent, left out of the index.
    std::set<std::uint8_t> lent_;
    // The keysyms of the active layout and the strokes that type them; lent keycodes apart.
    std::unordered_map<xcb_keysym_t, Stroke> strokes_;
    std::array<xcb_keycode_t, 8> levelKeys_{};
    xcb_keycode_t capsLockKey_ = 0;
    std::set<xcb_keycode_t> modifierKeys_;
};

} // namespace orvanta
