#include "platform/x11/X11LockTyping.h"

#include "OrvantaKit/support/Log.h"
#include "platform/x11/Keysyms.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/XcbReply.h"

#include <openssl/crypto.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

using namespace keysyms;
// Named apart: the platform's files are compiled together, and the input's keysyms share names.
namespace locktyping {

using Outcome = X11LockTyping::Outcome;

// The keyboard's group sits in these bits of the core state.
constexpr int groupShift = 13;
constexpr std::uint16_t groupMask = 0x3;

// Overwrites what a vector of the password's pieces held before it goes.
template <class T> struct Wiped {
    std::vector<T> items;
    ~Wiped() {
        if (!items.empty())
            OPENSSL_cleanse(items.data(), items.size() * sizeof(T));
    }
};

// The text's code points; none when it is not UTF-8 or holds a character no key types (a
// control character would act as a key of its own in the lock screen: Return, Tab, Escape).
bool decode(std::string_view text, std::vector<char32_t>& out) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int more = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            point = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            more = 1;
            point = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            more = 2;
            point = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            more = 3;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (more != 0 && i + static_cast<std::size_t>(more) >= text.size())
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3f);
        }
        constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (point < least[more] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        if (point < 0x20 || (point >= 0x7f && point <= 0x9f))
            return false;
        out.push_back(point);
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

xcb_keysym_t keysymOf(char32_t point) {
    if (point <= 0xff)
        return point;
    return unicodeKeysym | point;
}

bool isKeypad(xcb_keysym_t keysym) {
    return keysym >= firstKeypad && keysym <= lastKeypad;
}

// How one character is typed: its key, with Shift held or not.
struct Stroke {
    xcb_keycode_t keycode = 0;
    bool shift = false;
};

// One typing on a connection of its own.
class Typist {
public:
    Typist(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {
        readMap();
    }
    ~Typist() {
        giveBack();
        xcb_disconnect(connection_);
    }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    // A small move of the pointer and back: lockers that blank the screen wake on it, and no
    // key reaches anything.
    void nudgePointer() {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, 1, 0, 0);
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, -1, 0,
                            0);
        roundTrip();
    }

    // Runs `keys` with the server grabbed when another client holds the keyboard, so that neither
    // its grab nor its connection can end before the keys are delivered; whether it ran.
    template <class Keys> bool whileHeld(Keys keys) {
        xcb_grab_server(connection_);
        const bool held = othersHoldKeyboard();
        if (held) {
            keys();
            // The server handles the keys before it reads the next request.
            roundTrip();
        }
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        return held;
    }

    void tap(xcb_keycode_t keycode) {
        fake(XCB_KEY_PRESS, keycode);
        fake(XCB_KEY_RELEASE, keycode);
    }

    void press(const Stroke& stroke) {
        const auto shift = plain(keysymShiftL);
        if (stroke.shift && shift != 0)
            fake(XCB_KEY_PRESS, shift);
        tap(stroke.keycode);
        if (stroke.shift && shift != 0)
            fake(XCB_KEY_RELEASE, shift);
    }

    // The state of the modifiers and the keyboard's group, as the server keeps it.
    std::uint16_t state() {
        const auto reply = own(
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
        return reply ? reply->mask : 0;
    }

    // The keycode whose plain key gives the keysym; 0 when none.
    xcb_keycode_t plain(xcb_keysym_t keysym) const {
        for (std::size_t code = 0; code < keycodes(); ++code)
            if (at(code, 0) == keysym)
                return static_cast<xcb_keycode_t>(first_ + code);
        return 0;
    }

    // The character's key in the group in use, plain or with Shift; else a keycode lent to it.
    std::optional<Stroke> strokeFor(xcb_keysym_t keysym, int group) {
        // Only the first two groups are on the core map; a lent keycode has one group, which
        // every group reaches.
        if (group < 2)
            for (const bool shift : {false, true})
                for (std::size_t code = 0; code < keycodes(); ++code) {
                    if (at(code, group * 2 + (shift ? 1 : 0)) != keysym)
                        continue;
                    if (isKeypad(at(code, group * 2)) || isKeypad(at(code, group * 2 + 1)))
                        continue;
                    return Stroke{static_cast<xcb_keycode_t>(first_ + code), shift};
                }
        for (const auto& [keycode, lentTo] : lent_)
            if (lentTo == keysym)
                return Stroke{keycode, false};
        if (const auto keycode = lend(keysym); keycode != 0)
            return Stroke{keycode, false};
        return std::nullopt;
    }

    void roundTrip() {
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    void readMap() {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        first_ = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        const auto reply = own(xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, first_, count), nullptr));
        if (!reply)
            return;
        perKeycode_ = reply->keysyms_per_keycode;
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        keysyms_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    }

    std::size_t keycodes() const {
        return perKeycode_ > 0 ? keysyms_.size() / static_cast<std::size_t>(perKeycode_) : 0;
    }

    xcb_keysym_t at(std::size_t code, int column) const {
        if (column < 0 || column >= perKeycode_)
            return noSymbol;
        const auto index =
            code * static_cast<std::size_t>(perKeycode_) + static_cast<std::size_t>(column);
        return index < keysyms_.size() ? keysyms_[index] : noSymbol;
    }

    bool empty(std::size_t code) const {
        for (int column = 0; column < perKeycode_; ++column)
            if (at(code, column) != noSymbol)
                return false;
        return true;
    }

    // Binds the keysym on a keycode the map leaves empty, from the top, where no keyboard has
    // keys; 0 when none is free.
    xcb_keycode_t lend(xcb_keysym_t keysym) {
        for (auto code = keycodes(); code-- > 0;) {
            if (!empty(code))
                continue;
            const auto keycode = static_cast<xcb_keycode_t>(first_ + code);
            bind(code, keysym);
            lent_.emplace_back(keycode, keysym);
            return keycode;
        }
        return 0;
    }

    void bind(std::size_t code, xcb_keysym_t keysym) {
        // Both levels of the first group, so a Shift held meanwhile types the same character.
        std::vector<xcb_keysym_t> keysyms(static_cast<std::size_t>(perKeycode_), noSymbol);
        keysyms[0] = keysym;
        if (keysyms.size() > 1)
            keysyms[1] = keysym;
        xcb_change_keyboard_mapping(connection_, 1, static_cast<xcb_keycode_t>(first_ + code),
                                    static_cast<std::uint8_t>(perKeycode_), keysyms.data());
        std::copy(keysyms.begin(), keysyms.end(),
                  keysyms_.begin() + static_cast<std::ptrdiff_t>(code) * perKeycode_);
    }

    // Empties the lent keycodes again once every client has read its last key, leaving one that
    // another client has since bound to a key of its own.
    void giveBack() {
        if (lent_.empty())
            return;
        roundTrip();
        std::this_thread::sleep_for(std::chrono::duration<double>(X11LockTyping::settleSeconds));
        readMap();
        for (const auto& [keycode, keysym] : lent_) {
            const auto code = static_cast<std::size_t>(keycode - first_);
            bool ours = true;
            for (int column = 0; column < perKeycode_; ++column)
                ours = ours && (at(code, column) == noSymbol || at(code, column) == keysym);
            if (ours)
                bind(code, noSymbol);
        }
        lent_.clear();
        roundTrip();
    }

    bool othersHoldKeyboard() {
        const auto reply =
            own(xcb_grab_keyboard_reply(connection_,
                                        xcb_grab_keyboard(connection_, 0, root_, XCB_CURRENT_TIME,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                        nullptr));
        if (!reply)
            return false;
        if (reply->status == XCB_GRAB_STATUS_SUCCESS)
            xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        return reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    }

    void fake(std::uint8_t type, xcb_keycode_t keycode) {
        xcb_test_fake_input(connection_, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_keycode_t first_ = 0;
    int perKeycode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
    // Keycode -> the keysym lent to it.
    std::vector<std::pair<xcb_keycode_t, xcb_keysym_t>> lent_;
};

Outcome type(const std::string& displayName, std::string_view text) {
    Wiped<char32_t> points;
    if (!decode(text, points.items))
        return Outcome::untypable;
    const auto connected = connectX11(displayName);
    if (!connected)
        return Outcome::noDisplay;
    const auto* extension = xcb_get_extension_data(connected->connection, &xcb_test_id);
    if (extension == nullptr || extension->present == 0) {
        xcb_disconnect(connected->connection);
        return Outcome::noDisplay;
    }
    Typist typist(connected->connection, connected->root);

    typist.nudgePointer();
    // The Shift that wakes the lock screen is a key too: it goes only where the locker holds the
    // keyboard.
    const auto shift = typist.plain(keysymShiftL);
    if (!typist.whileHeld([&] {
            if (shift != 0)
                typist.tap(shift);
        }))
        return Outcome::nothingHoldsKeyboard;

    const auto state = typist.state();
    const int group = (state >> groupShift) & groupMask;
    Wiped<Stroke> strokes;
    for (const auto point : points.items) {
        const auto stroke = typist.strokeFor(keysymOf(point), group);
        if (!stroke)
            return Outcome::untypable;
        strokes.items.push_back(*stroke);
    }
    const auto enter = typist.strokeFor(keysymReturn, group);
    if (!enter)
        return Outcome::untypable;
    strokes.items.push_back(*enter);
    // The server holds every lent keycode before a key goes to it.
    typist.roundTrip();

    // Text is the characters themselves: Caps Lock would turn letters into capitals.
    const auto capsLock = typist.plain(keysymCapsLock);
    const bool capsLockOn = (state & XCB_MOD_MASK_LOCK) != 0 && capsLock != 0;
    Outcome outcome = Outcome::typed;
    if (capsLockOn && !typist.whileHeld([&] { typist.tap(capsLock); }))
        return Outcome::letGo;
    for (std::size_t i = 0; i < strokes.items.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(X11LockTyping::characterGap));
        if (!typist.whileHeld([&] { typist.press(strokes.items[i]); })) {
            outcome = Outcome::letGo;
            break;
        }
    }
    if (capsLockOn && !typist.whileHeld([&] { typist.tap(capsLock); }))
        Log::line("x11: Caps Lock stays off — the lock screen let go of the keyboard");
    return outcome;
}

} // namespace locktyping
} // namespace

X11LockTyping::Outcome X11LockTyping::type(const std::string& displayName, std::string_view text) {
    // The device's input drops what it queued, lets go of every key and button, and waits while
    // the lock screen is typed into: nothing of the session goes before or between these keys.
    const X11Input::Exclusive deviceInputWaits;
    return locktyping::type(displayName, text);
}

} // namespace orvanta
