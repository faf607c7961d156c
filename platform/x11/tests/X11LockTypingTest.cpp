#include "platform/x11/X11LockTyping.h"

#include "OrvantaKit/testing/Slowdown.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"
#include "platform/x11/XcbXkb.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

using Outcome = X11LockTyping::Outcome;
using Steady = std::chrono::steady_clock;

const X11LockTyping::Lending noLending;

// The class a screen locker's windows carry (i3lock's), and an ordinary application's.
const std::string lockerClass("i3lock\0i3lock\0", 14);
const std::string applicationClass("impress\0libreoffice-impress\0", 29);

// A client of the test's X server — a locker, an application, a menu — that reads the keys it
// gets as an XKB client does: through the keyboard map as it stands when it reads them, with the
// group and modifiers each event carries, or (`live`) with those the keyboard has when it gets to
// the key, as a locker that asks for them does.
class KeyReader {
public:
    explicit KeyReader(bool live = false) : live_(live) {
        const auto connected = connectX11("");
        if (!connected)
            return;
        connection_ = connected->connection;
        root_ = connected->root;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        xkb_x11_setup_xkb_extension(
            connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent_, nullptr);
        // An XKB client hears of a changed map through the keyboard extension's events.
        const std::uint16_t changes =
            XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        xcb_xkb_select_events(connection_, XCB_XKB_ID_USE_CORE_KBD, changes, 0, changes, 0xffff,
                              0xffff, nullptr);
        context_ = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
        readKeymap();
    }
    ~KeyReader() {
        if (state_ != nullptr)
            xkb_state_unref(state_);
        if (keymap_ != nullptr)
            xkb_keymap_unref(keymap_);
        if (context_ != nullptr)
            xkb_context_unref(context_);
        if (connection_ != nullptr)
            xcb_disconnect(connection_);
    }

    bool connected() const { return connection_ != nullptr && keymap_ != nullptr; }

    // A lock screen as a locker shows it: a mapped override-redirect window over the whole
    // screen at the top, holding the keyboard; `windowClass` names its WM_CLASS.
    bool lockScreen(const std::string& windowClass = lockerClass) {
        return grab(cover(windowClass));
    }

    // A window over the whole screen at the top, holding nothing.
    xcb_window_t cover(const std::string& windowClass = lockerClass) {
        return makeWindow(0, 0, screen_->width_in_pixels, screen_->height_in_pixels, windowClass);
    }

    // A lock screen of one window on each of the given parts of the screen.
    bool lockScreenOf(const std::vector<std::array<std::uint16_t, 4>>& parts) {
        xcb_window_t first = XCB_NONE;
        for (const auto& [x, y, width, height] : parts) {
            const auto window =
                makeWindow(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), width,
                           height, lockerClass);
            first = first == XCB_NONE ? window : first;
        }
        return grab(first);
    }

    // The keyboard held from the root, with nothing shown: an application's grab.
    bool grab() { return grab(root_); }

    // A small override-redirect window at the top: a menu, a notification or a locker's dialog,
    // as `windowType` (an _NET_WM_WINDOW_TYPE) says.
    xcb_window_t popUp(const std::string& windowClass = "", const char* windowType = nullptr) {
        return makeWindow(100, 100, 200, 100, windowClass, windowType);
    }

    // A mapped window holding the input focus, as an application's would.
    xcb_window_t focusWindow() {
        const auto window = makeWindow(0, 0, 200, 100, "");
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        roundTrip();
        return window;
    }

    // The text read so far.
    const std::string& text() const { return text_; }

    // Every key it got, Shift and the like too.
    std::size_t keys() const { return keys_; }

    void ungrab() {
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        roundTrip();
    }

    xcb_window_t focus() {
        const auto reply =
            own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return reply ? reply->focus : XCB_NONE;
    }

    // Reads until `until` is true, calling `meanwhile` at each turn; answers the text typed so
    // far (Return as "\n").
    std::string read(
        const std::function<bool()>& until, const std::function<void()>& meanwhile = [] {}) {
        for (;;) {
            const bool last = until();
            meanwhile();
            roundTrip();
            while (auto* event = xcb_poll_for_event(connection_)) {
                const auto type = event->response_type & 0x7f;
                if (type == XCB_MAPPING_NOTIFY || (xkbEvent_ != 0 && type == xkbEvent_))
                    readKeymap();
                if (type == XCB_KEY_PRESS) {
                    ++keys_;
                    text_ += character(*reinterpret_cast<xcb_key_press_event_t*>(event));
                }
                std::free(event);
            }
            if (last)
                return text_;
            // A live reader is a busy one, whose keys wait a while.
            std::this_thread::sleep_for(std::chrono::milliseconds(live_ ? 150 : 5));
        }
    }

    std::vector<xcb_keysym_t> map() const {
        const auto* setup = xcb_get_setup(connection_);
        const auto reply = own(xcb_get_keyboard_mapping_reply(
            connection_,
            xcb_get_keyboard_mapping(
                connection_, setup->min_keycode,
                static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
            nullptr));
        if (!reply)
            return {};
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        return {keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get())};
    }

    // The locked group and modifiers.
    std::pair<int, int> locked() {
        const auto state = own(xcb_xkb_get_state_reply(
            connection_, xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
        return state ? std::pair<int, int>{state->lockedGroup, state->lockedMods}
                     : std::pair<int, int>{-1, -1};
    }

    void lock(std::uint8_t group, std::uint8_t mods) {
        xcb_xkb_latch_lock_state(connection_, XCB_XKB_ID_USE_CORE_KBD, 0xff, mods, 1, group, 0, 0,
                                 0);
        roundTrip();
    }

    void roundTrip() {
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    xcb_window_t makeWindow(std::int16_t x, std::int16_t y, std::uint16_t width,
                            std::uint16_t height, const std::string& windowClass,
                            const char* windowType = nullptr) {
        const xcb_window_t window = xcb_generate_id(connection_);
        const std::uint32_t values[] = {screen_->black_pixel, 1,
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        if (!windowClass.empty())
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(windowClass.size()),
                                windowClass.data());
        if (windowType != nullptr) {
            const xcb_atom_t type = atom(windowType);
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window,
                                atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
        }
        xcb_map_window(connection_, window);
        roundTrip();
        return window;
    }

    xcb_atom_t atom(const char* name) {
        const auto reply = own(xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    bool grab(xcb_window_t window) {
        const auto reply =
            own(xcb_grab_keyboard_reply(connection_,
                                        xcb_grab_keyboard(connection_, 0, window, XCB_CURRENT_TIME,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                        nullptr));
        return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    }

    void readKeymap() {
        auto* fresh = xkb_x11_keymap_new_from_device(
            context_, connection_, xkb_x11_get_core_keyboard_device_id(connection_),
            XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (fresh == nullptr)
            return;
        if (state_ != nullptr)
            xkb_state_unref(state_);
        if (keymap_ != nullptr)
            xkb_keymap_unref(keymap_);
        keymap_ = fresh;
        state_ = xkb_state_new(keymap_);
    }

    std::string character(const xcb_key_press_event_t& press) {
        xkb_state_update_mask(state_, press.state & 0xff, 0, 0, 0, 0, (press.state >> 13) & 3);
        if (live_)
            if (const auto now = own(xcb_xkb_get_state_reply(
                    connection_, xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr)))
                xkb_state_update_mask(state_, now->baseMods, now->latchedMods, now->lockedMods,
                                      static_cast<xkb_layout_index_t>(now->baseGroup),
                                      static_cast<xkb_layout_index_t>(now->latchedGroup),
                                      now->lockedGroup);
        char utf8[16] = {};
        if (xkb_state_key_get_utf8(state_, press.detail, utf8, sizeof utf8) <= 0)
            return "";
        if (utf8[0] == '\r')
            return "\n";
        return static_cast<unsigned char>(utf8[0]) < 0x20 ? "" : utf8;
    }

    bool live_ = false;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    const xcb_screen_t* screen_ = nullptr;
    std::uint8_t xkbEvent_ = 0;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::string text_;
    std::size_t keys_ = 0;
};

class X11LockTypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!reader.connected())
            GTEST_SKIP() << "no X server";
    }
    void TearDown() override { std::system("setxkbmap -layout us"); }

    // Types on a thread of its own while the test reads, as a locker reads while it is typed to.
    Outcome typeWhileReading(
        const std::string& text, KeyReader& reading, std::string& read,
        const std::function<void()>& meanwhile = [] {},
        const X11LockTyping::Lending& lending = noLending) {
        auto typing = std::async(std::launch::async, [text, &lending] {
            return X11LockTyping::type("", text, lending);
        });
        read = reading.read(
            [&] { return typing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            meanwhile);
        return typing.get();
    }

    KeyReader reader;
};

// A busy locker reads each key late, through the map and the modifiers as they are by then: the
// text arrives exactly whatever the layout, its group and Caps Lock, and the map is as it was.
TEST_F(X11LockTypingTest, ALateReaderGetsTheTextExactlyInAnyLayoutAndTheKeyboardIsGivenBack) {
    struct Case {
        const char* layout;
        std::uint8_t group;
        std::uint8_t mods;
        std::string text;
    };
    std::string manyLent;
    // Many characters no key types, each on a keycode of its own.
    for (char32_t point = 0x4e00; point < 0x4e00 + 300; point += 5)
        manyLent += std::string{static_cast<char>(0xe0 | (point >> 12)),
                                static_cast<char>(0x80 | ((point >> 6) & 0x3f)),
                                static_cast<char>(0x80 | (point & 0x3f))};
    const Case cases[] = {
        {"us", 0, 0, "aB3 x!€ł"},
        // Caps Lock on: still the characters as written.
        {"us", 0, XCB_MOD_MASK_LOCK, "Tr0ub4dor&3 x!Z"},
        {"de", 0, XCB_MOD_MASK_LOCK, "Mixed CASE 0123 #$%q @{|}~ä Straße"},
        // Russian active: Latin and Cyrillic, with and without Caps Lock.
        {"us,ru", 1, 0, "Qzx7Vjk9 Wfp2Ymb4 жЖ"},
        {"us,ru", 1, XCB_MOD_MASK_LOCK, "Café Straße жук 9 Vixen&!"},
        {"us", 0, 0, manyLent},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(std::system((std::string("setxkbmap -layout ") + c.layout).c_str()), 0);
        KeyReader locker(true);
        KeyReader application;
        const auto focused = application.focusWindow();
        locker.lock(c.group, c.mods);
        const auto map = locker.map();
        const auto state = locker.locked();
        ASSERT_TRUE(locker.lockScreen());
        // What is lent is said before it is lent, and said again as it is given back: that on
        // a thread of the typing's own once the locker let go, which may outlive this round.
        struct Said {
            std::mutex mutex;
            std::vector<std::uint8_t> lent;
            std::vector<std::uint8_t> givenBack;
        };
        const auto said = std::make_shared<Said>();
        X11LockTyping::Lending lending;
        lending.lent = [said](std::uint8_t keycode, const std::vector<std::uint32_t>& held) {
            EXPECT_EQ(held, std::vector<std::uint32_t>(held.size(), 0)) << int(keycode);
            const std::lock_guard lock(said->mutex);
            said->lent.push_back(keycode);
        };
        lending.givenBack = [said](std::uint8_t keycode) {
            const std::lock_guard lock(said->mutex);
            said->givenBack.push_back(keycode);
        };
        std::string read;
        EXPECT_EQ(typeWhileReading(
                      c.text, locker, read, [] {}, lending),
                  Outcome::typed)
            << c.layout;
        EXPECT_EQ(read, c.text + "\n") << c.layout;
        // The lent keycodes stay until it lets go, as a locker that unlocks does, and go then.
        if (const std::lock_guard lock(said->mutex); !said->lent.empty())
            EXPECT_NE(locker.map(), map) << c.layout;
        locker.ungrab();
        const auto given = [&] {
            const std::lock_guard lock(said->mutex);
            return said->givenBack.size() >= said->lent.size();
        };
        for (const auto until = Steady::now() + testing::scaledMs(5);
             !given() && Steady::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(locker.map(), map) << c.layout;
        EXPECT_EQ(locker.locked(), state) << c.layout;
        {
            const std::lock_guard lock(said->mutex);
            std::sort(said->lent.begin(), said->lent.end());
            std::sort(said->givenBack.begin(), said->givenBack.end());
            EXPECT_EQ(said->givenBack, said->lent) << c.layout;
        }
        // The typing's own window held the focus; the application has it back.
        EXPECT_EQ(application.focus(), focused) << c.layout;
        locker.lock(0, 0);
    }
}

TEST_F(X11LockTypingTest, NothingIsTypedWhereNoLockScreenHoldsTheKeyboard) {
    struct Case {
        const char* what;
        std::function<bool(KeyReader& holder, KeyReader& other)> hold;
    };
    const Case cases[] = {
        {"nothing", [](KeyReader&, KeyReader&) { return true; }},
        {"an application's grab", [](KeyReader& holder, KeyReader&) { return holder.grab(); }},
        {"a menu's grab",
         [](KeyReader& holder, KeyReader&) { return holder.popUp() != 0 && holder.grab(); }},
        // A lock screen under a window of another client is not the lock screen shown.
        {"a lock screen under another's window",
         [](KeyReader& holder, KeyReader& other) {
             return holder.lockScreen() && other.popUp() != 0;
         }},
        // A presentation or a game shows as a locker does, but is none.
        {"an application's full-screen window with its grab",
         [](KeyReader& holder, KeyReader&) { return holder.lockScreen(applicationClass); }},
        // A locker that showed its cover but could not take the keyboard from an open menu.
        {"a menu's grab under a locker's cover",
         [](KeyReader& holder, KeyReader& other) {
             return holder.popUp("", "_NET_WM_WINDOW_TYPE_POPUP_MENU") != 0 && holder.grab() &&
                    other.cover() != 0;
         }},
    };
    for (const auto& c : cases) {
        KeyReader holder;
        KeyReader other;
        KeyReader application;
        application.focusWindow();
        ASSERT_TRUE(c.hold(holder, other)) << c.what;
        std::string heldRead;
        std::string read;
        auto typing = std::async(std::launch::async,
                                 [] { return X11LockTyping::type("", "secret", noLending); });
        heldRead = holder.read(
            [&] { return typing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        EXPECT_EQ(typing.get(), Outcome::nothingHoldsKeyboard) << c.what;
        EXPECT_EQ(heldRead, "") << c.what;
        EXPECT_EQ(holder.keys(), 0u) << c.what;
        EXPECT_EQ(application.read([] { return true; }), "") << c.what;
    }
    // Whatever grab the typing tried was let go: another client can take the keyboard.
    EXPECT_TRUE(reader.grab());
}

// Notification daemons stack their popups over everything, a locker's cover too; they take no
// keyboard.
TEST_F(X11LockTypingTest, ANotificationAboveTheLockScreenIsNoReasonToRefuse) {
    ASSERT_TRUE(reader.lockScreen());
    KeyReader daemon;
    ASSERT_NE(daemon.popUp(std::string("dunst\0Dunst\0", 12), "_NET_WM_WINDOW_TYPE_NOTIFICATION"),
              0u);
    std::string read;
    EXPECT_EQ(typeWhileReading("Vixen 7", reader, read), Outcome::typed);
    EXPECT_EQ(read, "Vixen 7\n");
    EXPECT_EQ(daemon.read([] { return true; }), "");
}

TEST_F(X11LockTypingTest, ALockersDialogIsWaitedForBeforeAnyCharacter) {
    // Its covering window holds the keyboard; only its dialog, up a while later, reads keys.
    ASSERT_TRUE(reader.lockScreen(std::string("xscreensaver\0XScreenSaver\0", 26)));
    KeyReader dialog;
    const auto start = Steady::now();
    std::string beforeDialog;
    bool shown = false;
    std::string read;
    EXPECT_EQ(typeWhileReading("Vixen 7", reader, read,
                               [&] {
                                   if (shown || Steady::now() - start < std::chrono::seconds(1))
                                       return;
                                   beforeDialog = reader.read([] { return true; });
                                   shown = dialog.popUp(std::string("xscreensaver\0XScreenSaver\0",
                                                                    26)) != 0;
                               }),
              Outcome::typed);
    EXPECT_TRUE(shown);
    EXPECT_EQ(beforeDialog, "");
    EXPECT_EQ(read, "Vixen 7\n");
}

TEST_F(X11LockTypingTest, ALockScreenCoversEveryMonitorWithOneWindowOrOneOnEach) {
    // Two monitors side by side.
    ASSERT_EQ(std::system("xrandr --fb 3840x1080 && xrandr --setmonitor second "
                          "1920/508x1080/286+1920+0 none"),
              0);
    struct Case {
        const char* what;
        std::vector<std::array<std::uint16_t, 4>> parts;
        Outcome outcome;
    };
    const Case cases[] = {
        {"one window over both", {{0, 0, 3840, 1080}}, Outcome::typed},
        {"one on each", {{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}, Outcome::typed},
        {"the first monitor alone", {{0, 0, 1920, 1080}}, Outcome::nothingHoldsKeyboard},
    };
    for (const auto& c : cases) {
        KeyReader locker;
        ASSERT_TRUE(locker.lockScreenOf(c.parts)) << c.what;
        std::string read;
        EXPECT_EQ(typeWhileReading("Vixen 7", locker, read), c.outcome) << c.what;
        EXPECT_EQ(read, c.outcome == Outcome::typed ? "Vixen 7\n" : "") << c.what;
    }
    std::system("xrandr --delmonitor second; xrandr --fb 1920x1080");
}

TEST_F(X11LockTypingTest, TextThatNoKeyTypesIsNotTypedAtAll) {
    ASSERT_TRUE(reader.lockScreen());
    for (const std::string& text : {std::string("ab\ncd"), std::string("ab\tcd"),
                                    std::string("ab\xff"), std::string("\xc3")}) {
        std::string read;
        EXPECT_EQ(typeWhileReading(text, reader, read), Outcome::untypable) << text;
        EXPECT_EQ(read, "") << text;
    }
}

} // namespace
} // namespace orvanta
