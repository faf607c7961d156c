#include "platform/x11/X11Input.h"

#include "OrvantaKit/input/KeyTranslation.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/testing/TestFolder.h"
#include "platform/x11/X11ChangeRecord.h"
#include "platform/x11/X11Keyboards.h"
#include "platform/x11/XcbReply.h"
#include "platform/x11/XcbXkb.h"

#include <xcb/xinput.h>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

using Type = InputEvent::Type;

constexpr xcb_keysym_t keysymShiftL = 0xffe1;
constexpr xcb_keysym_t keysymControlL = 0xffe3;

// The server's keyboard map as a client reads it.
struct Keymap {
    xcb_keycode_t first = 0;
    int perKeycode = 0;
    std::vector<xcb_keysym_t> keysyms;

    xcb_keysym_t at(xcb_keycode_t keycode, int column) const {
        const auto index = static_cast<std::size_t>(keycode - first) * perKeycode + column;
        return keycode >= first && column < perKeycode && index < keysyms.size() ? keysyms[index]
                                                                                 : 0;
    }
    bool empty(xcb_keycode_t keycode) const {
        for (int column = 0; column < perKeycode; ++column)
            if (at(keycode, column) != 0)
                return false;
        return true;
    }
    bool has(xcb_keysym_t wanted) const {
        return std::find(keysyms.begin(), keysyms.end(), wanted) != keysyms.end();
    }
    // The keycode whose plain key gives the keysym; 0 when none.
    xcb_keycode_t keycodeOf(xcb_keysym_t wanted) const {
        for (std::size_t code = 0; perKeycode > 0 && code < keysyms.size() / perKeycode; ++code)
            if (at(static_cast<xcb_keycode_t>(first + code), 0) == wanted)
                return static_cast<xcb_keycode_t>(first + code);
        return 0;
    }
    std::vector<xcb_keycode_t> emptyKeycodes() const {
        std::vector<xcb_keycode_t> found;
        for (std::size_t code = 0; perKeycode > 0 && code < keysyms.size() / perKeycode; ++code)
            if (empty(static_cast<xcb_keycode_t>(first + code)))
                found.push_back(static_cast<xcb_keycode_t>(first + code));
        return found;
    }

    // The keysym a press with that modifier state gives, by the core protocol's rules: Shift
    // picks the second of a level's pair (a lone letter's capital), the level-three modifier
    // (Mod5 here) the third column pair, Caps Lock capitals.
    xcb_keysym_t keysym(xcb_keycode_t keycode, std::uint16_t state) const {
        const int base = (state & XCB_MOD_MASK_5) != 0 ? 4 : 0;
        const xcb_keysym_t plain = at(keycode, base);
        const xcb_keysym_t shifted = at(keycode, base + 1);
        const auto upper = [](xcb_keysym_t k) { return k >= 'a' && k <= 'z' ? k - 0x20 : k; };
        if ((state & XCB_MOD_MASK_SHIFT) != 0)
            return shifted != 0 ? shifted : upper(plain);
        return (state & XCB_MOD_MASK_LOCK) != 0 ? upper(plain) : plain;
    }
};

Keymap readKeymap(xcb_connection_t* connection) {
    const auto* setup = xcb_get_setup(connection);
    auto reply = own(xcb_get_keyboard_mapping_reply(
        connection,
        xcb_get_keyboard_mapping(
            connection, setup->min_keycode,
            static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    Keymap map;
    map.first = setup->min_keycode;
    if (!reply)
        return map;
    map.perKeycode = reply->keysyms_per_keycode;
    const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    map.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return map;
}

// The character a keysym types, as toolkits read Latin-1 and Unicode keysyms; 0 for none.
char32_t character(xcb_keysym_t keysym) {
    if ((keysym >= 0x20 && keysym < 0x7f) || (keysym >= 0xa0 && keysym < 0x100))
        return keysym;
    if (keysym >= 0x1000100 && keysym <= 0x110ffff)
        return keysym - 0x1000000;
    if (keysym == 0xff0d)
        return U'\n';
    return 0;
}

void roundTrip(xcb_connection_t* connection) {
    own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// The rules, layout and variant setxkbmap reads from the server, as its arguments ("-rules base
// -layout us"); empty when it cannot say.
std::string xkbLayout() {
    std::unique_ptr<FILE, int (*)(FILE*)> query(::popen("setxkbmap -query 2>/dev/null", "r"),
                                                &::pclose);
    if (!query)
        return "";
    std::string arguments;
    char line[256];
    while (std::fgets(line, sizeof line, query.get()) != nullptr) {
        std::istringstream words(line);
        std::string name;
        std::string value;
        words >> name >> value;
        if (name == "rules:" || name == "layout:" || name == "variant:")
            arguments += " -" + name.substr(0, name.size() - 1) + " " + value;
    }
    return arguments.find("-layout") == std::string::npos ? "" : arguments;
}

// Puts the server's keyboard map back as it was when made, however the test ends, so the tests
// after it on the same server find the keys it found: a map filled up to its last spare keycodes
// left the next test three keycodes to type forty characters with.
class KeymapKept {
public:
    KeymapKept()
        : connection_(xcb_connect(nullptr, nullptr)), layout_(xkbLayout()),
          map_(readKeymap(connection_)) {}
    ~KeymapKept() {
        if (!layout_.empty() && xkbLayout() != layout_) {
            const auto command = "setxkbmap" + layout_;
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        // Only the keycodes that changed: rewriting a key from its core keysyms loses what the
        // keyboard extension knew of it.
        const auto now = readKeymap(connection_);
        const auto per = static_cast<std::size_t>(map_.perKeycode);
        for (std::size_t code = 0; per > 0 && code < map_.keysyms.size() / per; ++code) {
            const auto keycode = static_cast<xcb_keycode_t>(map_.first + code);
            bool same = true;
            for (int column = 0; column < std::max(map_.perKeycode, now.perKeycode); ++column)
                same = same && map_.at(keycode, column) == now.at(keycode, column);
            if (!same)
                xcb_change_keyboard_mapping(connection_, 1, keycode, static_cast<std::uint8_t>(per),
                                            map_.keysyms.data() + code * per);
        }
        roundTrip(connection_);
        EXPECT_EQ(readKeymap(connection_).keysyms, map_.keysyms)
            << "the keyboard map stays changed";
        xcb_disconnect(connection_);
    }
    KeymapKept(const KeymapKept&) = delete;
    KeymapKept& operator=(const KeymapKept&) = delete;

private:
    xcb_connection_t* connection_;
    std::string layout_;
    Keymap map_;
};

// An override-redirect window as large as the framebuffer may grow (so a display added later is
// covered too), mapped, with the keyboard focus.
xcb_window_t focusedWindow(xcb_connection_t* connection, std::uint32_t events) {
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {1, events | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 8192, 4096, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    while (auto* event = xcb_wait_for_event(connection)) {
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped)
            break;
    }
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    roundTrip(connection);
    return window;
}

// What a keyboard and mouse did to a window, as an X client of its own sees it.
struct Received {
    std::uint8_t type = 0;
    std::uint8_t detail = 0;
    std::uint16_t state = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
};

// A window over the whole screen that has the keyboard focus and records what it receives.
class TestClient {
public:
    TestClient() {
        connection = xcb_connect(nullptr, nullptr);
        window = focusedWindow(connection, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                               XCB_EVENT_MASK_BUTTON_PRESS |
                                               XCB_EVENT_MASK_BUTTON_RELEASE);
    }
    ~TestClient() { xcb_disconnect(connection); }

    // What arrived since the last call, after `poster` made the server handle all it sent.
    std::vector<Received> take(const X11Input& poster) {
        poster.waitUntilPosted();
        roundTrip(connection);
        std::vector<Received> received;
        while (auto* event = xcb_poll_for_event(connection)) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE || type == XCB_BUTTON_PRESS ||
                type == XCB_BUTTON_RELEASE) {
                // Key and button events share one layout.
                const auto* input = reinterpret_cast<xcb_button_press_event_t*>(event);
                received.push_back(
                    {type, input->detail, input->state, input->root_x, input->root_y});
            }
            std::free(event);
        }
        return received;
    }

    // What arrived so far, whatever the poster still has queued.
    std::vector<Received> arrived() {
        roundTrip(connection);
        std::vector<Received> received;
        while (auto* event = xcb_poll_for_event(connection)) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto* input = reinterpret_cast<xcb_key_press_event_t*>(event);
                received.push_back(
                    {type, input->detail, input->state, input->root_x, input->root_y});
            }
            std::free(event);
        }
        return received;
    }

    // The modifiers and buttons the server holds, as the pointer's mask says.
    std::uint16_t heldMask() {
        const auto pointer = own(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, window), nullptr));
        return pointer ? pointer->mask : 0;
    }

    bool keyDown(xcb_keycode_t keycode) {
        const auto keys =
            own(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
        return keys && X11Keyboards::holds(std::to_array(keys->keys), keycode);
    }

    bool anyKeyDown() {
        const auto keys =
            own(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
        return keys && std::any_of(std::begin(keys->keys), std::end(keys->keys),
                                   [](std::uint8_t bits) { return bits != 0; });
    }

    // The keysyms of the key presses, read with the keyboard map as it is now.
    std::vector<xcb_keysym_t> pressed(const std::vector<Received>& received) {
        const auto map = readKeymap(connection);
        std::vector<xcb_keysym_t> keysyms;
        for (const auto& event : received)
            if (event.type == XCB_KEY_PRESS)
                keysyms.push_back(map.keysym(event.detail, event.state));
        return keysyms;
    }

    // The characters the key presses typed, read with the keyboard map as it is now.
    std::u32string text(const std::vector<Received>& received) {
        std::u32string typed;
        for (const auto keysym : pressed(received))
            if (const char32_t c = character(keysym); c != 0)
                typed += c;
        return typed;
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
};

// A client that reads its key presses as they come, the way Xlib's keyboard extension does:
// it takes what the server sent so far in one batch, and a notice in the batch that the
// keyboard map changed has the map read again before any press of the batch is looked up. It
// takes a moment over each batch, as a client that draws what it got does.
class LiveReader {
public:
    LiveReader() {
        connection_ = xcb_connect(nullptr, nullptr);
        focusedWindow(connection_, XCB_EVENT_MASK_KEY_PRESS);
        map_ = readKeymap(connection_);
        thread_ = std::thread([this] { run(); });
    }
    ~LiveReader() {
        stopping_ = true;
        thread_.join();
        xcb_disconnect(connection_);
    }

    // The characters typed, once there are `count` of them (or a generous while passed).
    std::u32string waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        typedCame_.wait_for(lock, std::chrono::seconds(30), [&] { return typed_.size() >= count; });
        return typed_;
    }

private:
    void run() {
        const int fd = xcb_get_file_descriptor(connection_);
        while (!stopping_) {
            pollfd wait{fd, POLLIN, 0};
            // Wakes now and then to see whether it should stop.
            ::poll(&wait, 1, 50);
            std::vector<xcb_generic_event_t*> batch;
            while (auto* event = xcb_poll_for_event(connection_))
                batch.push_back(event);
            if (batch.empty())
                continue;
            for (auto* event : batch)
                if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
                    map_ = readKeymap(connection_);
                    break;
                }
            for (auto* event : batch) {
                if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                    if (const char32_t c = character(map_.keysym(press->detail, press->state))) {
                        std::lock_guard lock(mutex_);
                        typed_ += c;
                        typedCame_.notify_all();
                    }
                }
                std::free(event);
            }
            std::this_thread::sleep_for(drawing);
        }
    }

    static constexpr auto drawing = std::chrono::milliseconds(20);

    xcb_connection_t* connection_ = nullptr;
    Keymap map_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable typedCame_;
    std::u32string typed_;
};

InputEvent key(Type type, std::uint16_t keyCode, std::uint64_t flags, std::u16string text = {}) {
    InputEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    event.text = std::move(text);
    return event;
}

InputEvent mouse(Type type, Point location) {
    InputEvent event;
    event.type = type;
    event.button = type == Type::rightMouseDown || type == Type::rightMouseUp
                       ? InputEvent::Button::right
                       : InputEvent::Button::left;
    event.location = location;
    return event;
}

InputEvent scroll(std::int32_t vertical, std::int32_t horizontal) {
    InputEvent event;
    event.type = Type::scrollWheel;
    event.wheel1 = vertical;
    event.wheel2 = horizontal;
    return event;
}

std::vector<std::uint8_t> pressedButtons(const std::vector<Received>& received) {
    std::vector<std::uint8_t> buttons;
    for (const auto& event : received)
        if (event.type == XCB_BUTTON_PRESS)
            buttons.push_back(event.detail);
    return buttons;
}

class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no X server: run under tools/x11-session";
        kept.emplace();
        displays = X11DisplayServer::open("");
        ASSERT_NE(displays, nullptr);
        input = X11Input::open("", displays);
        ASSERT_NE(input, nullptr);
        client = std::make_unique<TestClient>();
    }

    // Destroyed last: the input gives its lent keycodes back first.
    std::optional<KeymapKept> kept;
    std::shared_ptr<X11DisplayServer> displays;
    std::shared_ptr<X11Input> input;
    std::unique_ptr<TestClient> client;
};

TEST_F(X11InputTest, ClicksLandWhereTheDevicePointsOnEveryDisplay) {
    const auto clicks = [&](const std::vector<std::pair<Point, X11DisplayServer::Pixel>>& cases) {
        for (const auto& [point, pixel] : cases) {
            SCOPED_TRACE(std::to_string(point.x) + "," + std::to_string(point.y));
            input->post(mouse(Type::mouseMoved, point));
            input->post(mouse(Type::leftMouseDown, point));
            input->post(mouse(Type::leftMouseUp, point));
            const auto received = client->take(*input);
            ASSERT_EQ(received.size(), 2u);
            EXPECT_EQ(received[0].type, XCB_BUTTON_PRESS);
            EXPECT_EQ(received[0].detail, 1);
            EXPECT_EQ((X11DisplayServer::Pixel{received[0].x, received[0].y}), pixel);
            EXPECT_EQ(received[1].type, XCB_BUTTON_RELEASE);
            const auto location = input->pointerLocation();
            ASSERT_TRUE(location);
            EXPECT_EQ(displays->pixelAt(*location), pixel);
        }
    };
    clicks({
        {{960, 540}, {960, 540}},
        {{0, 0}, {0, 0}},
        // Past the desktop's edge: the nearest pixel of the nearest display.
        {{5000, -10}, {1919, 0}},
    });
    input->post(mouse(Type::rightMouseDown, {10, 10}));
    input->post(mouse(Type::rightMouseUp, {10, 10}));
    EXPECT_EQ(pressedButtons(client->take(*input)), (std::vector<std::uint8_t>{3}));

    const char* server = std::getenv("ORVANTA_X11_SERVER");
    if (server == nullptr || std::string(server) != "xorg")
        return;
    // A device's display of 1180x820 points at twice the pixels, at the desktop's right. The X
    // server keeps the pointer within its outputs' area: the display is on an output of its own
    // (the dummy driver has free ones), so clicks reach it.
    VirtualDisplayDescriptor descriptor;
    descriptor.name = "Orvanta Virtual Display";
    descriptor.maxPixelsWide = 4096;
    descriptor.maxPixelsHigh = 4096;
    const auto made = displays->makeVirtualDisplay(descriptor);
    ASSERT_TRUE(made);
    ASSERT_TRUE(
        displays->applyVirtualSettings(*made, VirtualDisplaySettings{true, {{1180, 820, 60}}}));
    ASSERT_EQ(displays->display(*made)->bounds, (Rect{{1920, 0}, {1180, 820}}));
    EXPECT_EQ(displays->pixelAt({1920 + 590, 410}), (X11DisplayServer::Pixel{1920 + 1180, 820}));
    EXPECT_EQ(displays->pixelAt({1920 + 1179.75, 819.75}),
              (X11DisplayServer::Pixel{1920 + 2359, 1639}));
    EXPECT_EQ(displays->pointAt({1920 + 1180, 820}), (Point{1920 + 590, 410}));
    EXPECT_EQ(displays->pixelAt({1919.5, 10}), (X11DisplayServer::Pixel{1919, 10}));
    clicks({
        {{1920 + 590, 410}, {1920 + 1180, 820}},
        {{1920 + 1179.75, 819.75}, {1920 + 2359, 1639}},
    });
    displays->releaseVirtualDisplay(*made);
}

// Types the text as the engine does: a typed press and release per character, carrying its units.
void type(X11Input& input, const std::u32string& text, std::uint64_t flags = 0) {
    for (const char32_t c : text) {
        std::u16string units;
        if (c >= 0x10000) {
            units += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            units += static_cast<char16_t>(c);
        }
        auto down = key(Type::keyDown, 0, flags, units);
        down.typed = true;
        auto up = down;
        up.type = Type::keyUp;
        input.post(down);
        input.post(up);
    }
}

// Whether every press that typed a character the map held before went to that key.
bool typedOnTheMap(const std::vector<Received>& received, const Keymap& before, const Keymap& now) {
    for (const auto& event : received) {
        if (event.type != XCB_KEY_PRESS)
            continue;
        const auto keysym = now.keysym(event.detail, event.state);
        if (before.has(keysym) && before.empty(event.detail))
            return false;
    }
    return true;
}

TEST_F(X11InputTest, KeysComeWithTheirModifiersAndTextAsItsCharacters) {
    const auto shift = KeyModifiers::shift.rawValue;
    input->post(key(Type::flagsChanged, 56, shift));
    input->post(key(Type::keyDown, 0, shift));
    input->post(key(Type::keyUp, 0, shift));
    input->post(key(Type::flagsChanged, 56, 0));
    input->post(key(Type::keyDown, 36, 0));
    input->post(key(Type::keyUp, 36, 0));
    EXPECT_EQ(input->modifierFlags(), 0u);
    EXPECT_EQ(client->pressed(client->take(*input)),
              (std::vector<xcb_keysym_t>{keysymShiftL, 'A', 0xff0d}));

    // Text is its characters: the Shift the device holds is let go while they are typed, and
    // held again after.
    input->post(key(Type::flagsChanged, 56, shift));
    type(*input, U"H\u00e9llo \u20ac\U0001F600");
    EXPECT_EQ(input->modifierFlags(), shift);
    input->post(key(Type::flagsChanged, 56, 0));
    EXPECT_EQ(client->text(client->take(*input)), U"H\u00e9llo \u20ac\U0001F600");

    // The modifiers named with a character are down for its press only.
    type(*input, U"c", KeyModifiers::control.rawValue);
    type(*input, U"c");
    const auto received = client->take(*input);
    const auto keysyms = client->pressed(received);
    std::vector<std::pair<std::uint8_t, bool>> sequence;
    for (const auto& event : received)
        sequence.emplace_back(event.type, (event.state & XCB_MOD_MASK_CONTROL) != 0);
    EXPECT_EQ(keysyms, (std::vector<xcb_keysym_t>{keysymControlL, 'c', 'c'}));
    EXPECT_EQ(sequence, (std::vector<std::pair<std::uint8_t, bool>>{
                            {XCB_KEY_PRESS, false},
                            {XCB_KEY_PRESS, true},
                            {XCB_KEY_RELEASE, true},
                            {XCB_KEY_RELEASE, true},
                            {XCB_KEY_PRESS, false},
                            {XCB_KEY_RELEASE, false},
                        }));

    // The keycodes lent to characters are given back.
    input.reset();
    const auto map = readKeymap(client->connection);
    EXPECT_FALSE(map.has(0x10000e9));
    EXPECT_FALSE(map.has(0xe9));
    EXPECT_FALSE(map.has(0x10020ac));
}

TEST_F(X11InputTest, TextComesExactlyWhateverCapsLockSays) {
    const auto before = readKeymap(client->connection);
    std::u32string all;
    for (char32_t c = 0x20; c < 0x7f; ++c)
        all += c;
    all += U"\n\u00e9\u00df\u20ac\u2713";
    const auto caps = KeyModifiers::capsLock.rawValue;

    // The device's Caps Lock on: its keys type capitals, its text what it says.
    input->post(key(Type::flagsChanged, 57, caps));
    EXPECT_EQ(input->modifierFlags(), caps);
    input->post(key(Type::keyDown, 0, caps));
    input->post(key(Type::keyUp, 0, caps));
    type(*input, all);
    input->post(key(Type::keyDown, 0, caps));
    input->post(key(Type::keyUp, 0, caps));
    auto received = client->take(*input);
    EXPECT_EQ(client->text(received), U"A" + all + U"A");
    // The keyboard's own characters come from their own keys.
    EXPECT_TRUE(typedOnTheMap(received, before, readKeymap(client->connection)));

    // Off again: the keys type small letters.
    input->post(key(Type::flagsChanged, 57, 0));
    EXPECT_EQ(input->modifierFlags(), 0u);
    input->post(key(Type::keyDown, 0, 0));
    input->post(key(Type::keyUp, 0, 0));
    type(*input, U"aA");
    EXPECT_EQ(client->text(client->take(*input)), U"aaA");
}

TEST_F(X11InputTest, CharactersOfTheThirdLevelAreTypedWithTheLevelThreeKey) {
    // A layout with characters at the third level: "@" on Q, "{" on 7 and "µ" on M.
    input.reset();
    ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
    input = X11Input::open("", displays);
    ASSERT_NE(input, nullptr);
    const auto before = readKeymap(client->connection);
    ASSERT_TRUE(before.has('@') && before.has(0xb5));

    type(*input, U"@{\u00b5zy");
    const auto received = client->take(*input);
    EXPECT_EQ(client->text(received), U"@{\u00b5zy");
    EXPECT_TRUE(typedOnTheMap(received, before, readKeymap(client->connection)));
}

TEST_F(X11InputTest, MoreCharactersThanSpareKeycodesArriveAsTyped) {
    // All but three of the keycodes the map leaves empty get keys of their own.
    input.reset();
    const auto original = readKeymap(client->connection);
    const auto empty = original.emptyKeycodes();
    ASSERT_GT(empty.size(), 3u);
    for (std::size_t i = 3; i < empty.size(); ++i) {
        std::vector<xcb_keysym_t> keysyms(static_cast<std::size_t>(original.perKeycode), 0);
        keysyms[0] = static_cast<xcb_keysym_t>(0x100e000 + i);
        xcb_change_keyboard_mapping(client->connection, 1, empty[i],
                                    static_cast<std::uint8_t>(original.perKeycode), keysyms.data());
    }
    roundTrip(client->connection);
    const auto filled = readKeymap(client->connection);
    input = X11Input::open("", displays);
    ASSERT_NE(input, nullptr);

    // Eight characters the map lacks, read by a client as they come: each of the three keycodes
    // is lent again only once the client has read what it typed last, also when that was a
    // character typed again while it was lent.
    LiveReader reader;
    const std::u32string text = U"\u03b1\u03b2\u03b3\u03b4\u03b2\u03b5\u03b6\u03b7\u03b8\u03b1";
    type(*input, text);
    EXPECT_EQ(reader.waitFor(text.size()), text);

    input.reset();
    EXPECT_EQ(readKeymap(client->connection).keysyms, filled.keysyms);
}

TEST_F(X11InputTest, ScrollingTurnsTheWheelCarryingTheFractions) {
    const int step = X11Input::pixelsPerStep;
    // Two and a half steps up, then the half that makes a third; a step right, then left.
    input->post(scroll(step * 5 / 2, 0));
    input->post(scroll(step / 2, 0));
    input->post(scroll(0, -step));
    input->post(scroll(-step, step));
    EXPECT_EQ(pressedButtons(client->take(*input)), (std::vector<std::uint8_t>{4, 4, 4, 7, 5, 6}));
}

// Locks the keyboard's group and modifiers as the person's own keyboard would, through the
// keyboard extension, which the client has to ask for first.
void lockKeyboard(xcb_connection_t* connection, std::uint8_t mods, std::uint8_t group) {
    ASSERT_EQ(xkb_x11_setup_xkb_extension(connection, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                          nullptr, nullptr, nullptr, nullptr),
              1);
    xcb_xkb_latch_lock_state(connection, XCB_XKB_ID_USE_CORE_KBD, 0xff, mods, 1, group, 0, 0, 0);
    roundTrip(connection);
}

// What the key events typed, read as an XKB client reads them: with the keyboard's map and
// layouts as they are now, and the group and modifiers each event carries.
std::string typedText(xcb_connection_t* connection, const std::vector<Received>& received) {
    std::unique_ptr<xkb_context, void (*)(xkb_context*)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref);
    std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> keymap(
        xkb_x11_keymap_new_from_device(context.get(), connection,
                                       xkb_x11_get_core_keyboard_device_id(connection),
                                       XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    std::unique_ptr<xkb_state, void (*)(xkb_state*)> state(xkb_state_new(keymap.get()),
                                                           &xkb_state_unref);
    std::string text;
    for (const auto& event : received) {
        if (event.type != XCB_KEY_PRESS)
            continue;
        xkb_state_update_mask(state.get(), event.state & 0xff, 0, 0, 0, 0, (event.state >> 13) & 3);
        char utf8[16];
        if (xkb_state_key_get_utf8(state.get(), event.detail, utf8, sizeof utf8) > 0 &&
            static_cast<unsigned char>(utf8[0]) >= 0x20)
            text += utf8;
    }
    return text;
}

// The key events of the device's physical key changes, as the engine posts them.
std::vector<InputEvent> physical(std::initializer_list<std::pair<std::uint16_t, bool>> keys) {
    std::vector<InputEvent> events;
    std::uint64_t flags = 0;
    for (const auto& [code, down] : keys) {
        std::uint64_t flag = 0;
        switch (code) {
        case 55:
            flag = KeyModifiers::command.rawValue;
            break;
        case 56:
            flag = KeyModifiers::shift.rawValue;
            break;
        case 61:
            flag = KeyModifiers::option.rawValue;
            break;
        default:
            break;
        }
        if (flag != 0) {
            flags = down ? flags | flag : flags & ~flag;
            events.push_back(key(Type::flagsChanged, code, flags));
        } else {
            events.push_back(key(down ? Type::keyDown : Type::keyUp, code, flags));
        }
    }
    return events;
}

TEST_F(X11InputTest, TheDevicesKeysTypeWhatThisKeyboardsLayoutTypesAndTextComesAsWritten) {
    constexpr std::uint16_t q = 12, y = 16, z = 6, one = 18, shift = 56, rightOption = 61;
    struct Case {
        const char* layout;
        // The active layout of several.
        int group;
        std::vector<InputEvent> keys;
        std::string keysType;
    };
    const std::string text = "Hello World! zyZY@ \u0436\u0416 \u00e9";
    const std::vector<Case> cases = {
        {"us", 0, physical({{q, true}, {q, false}, {z, true}, {z, false}}), "qz"},
        // The key right of T types z, the one left of X y; right Option is AltGr.
        {"de", 0,
         physical({{y, true},
                   {y, false},
                   {z, true},
                   {z, false},
                   {rightOption, true},
                   {q, true},
                   {q, false},
                   {rightOption, false}}),
         "zy@"},
        {"fr", 0, physical({{q, true}, {q, false}, {one, true}, {one, false}}), "a&"},
        {"ru", 0,
         physical({{q, true}, {q, false}, {shift, true}, {q, true}, {q, false}, {shift, false}}),
         "\u0439\u0419"},
        {"us,ru", 1,
         physical({{q, true}, {q, false}, {shift, true}, {q, true}, {q, false}, {shift, false}}),
         "\u0439\u0419"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        const auto command = std::string("setxkbmap -rules evdev -layout ") + c.layout;
        ASSERT_EQ(std::system(command.c_str()), 0);
        lockKeyboard(client->connection, 0, static_cast<std::uint8_t>(c.group));
        input->waitUntilPosted();
        client->take(*input);
        for (const auto& event : c.keys)
            input->post(event);
        EXPECT_EQ(typedText(client->connection, client->take(*input)), c.keysType);
        type(*input, U"Hello World! zyZY@ \u0436\u0416 \u00e9");
        EXPECT_EQ(typedText(client->connection, client->take(*input)), text);
    }
}

TEST_F(X11InputTest, CommandIsControlWithAnotherKeyAndSuperAlone) {
    constexpr std::uint16_t a = 0, command = 55;
    auto events = physical({{command, true}, {a, true}, {a, false}, {command, false}});
    const auto flagsCommand = KeyModifiers::command.rawValue;
    for (const auto& event : events)
        input->post(event);
    // Typed with the Command modifier, too.
    type(*input, U"c", flagsCommand);
    for (const auto& event : physical({{command, true}, {command, false}}))
        input->post(event);
    std::vector<std::pair<bool, xcb_keysym_t>> keys;
    const auto received = client->take(*input);
    const auto map = readKeymap(client->connection);
    for (const auto& event : received)
        if (event.type == XCB_KEY_PRESS || event.type == XCB_KEY_RELEASE)
            keys.emplace_back(event.type == XCB_KEY_PRESS, map.keysym(event.detail, 0));
    EXPECT_EQ(keys, (std::vector<std::pair<bool, xcb_keysym_t>>{
                        {true, keysymControlL},
                        {true, 'a'},
                        {false, 'a'},
                        {false, keysymControlL},
                        {true, keysymControlL},
                        {true, 'c'},
                        {false, 'c'},
                        {false, keysymControlL},
                        {true, 0xffeb},
                        {false, 0xffeb},
                    }));
}

TEST_F(X11InputTest, TheLocalCapsLockIsOnAgainOnceTheTextIsTyped) {
    lockKeyboard(client->connection, XCB_MOD_MASK_LOCK, 0);
    type(*input, U"ab");
    // CR LF is one character of the engine's.
    input->post(key(Type::keyDown, 0, 0, u"\r\n"));
    input->post(key(Type::keyUp, 0, 0, u"\r\n"));
    type(*input, U"cd");
    // One line break for CR LF.
    EXPECT_EQ(client->text(client->take(*input)), U"ab\ncd");
    EXPECT_EQ(input->modifierFlags() & KeyModifiers::capsLock.rawValue,
              KeyModifiers::capsLock.rawValue);
}

TEST_F(X11InputTest, WhatAnEarlierHostLeftHeldIsLetGo) {
    // The XTest devices hold Shift, A and the left button, as a host killed outright leaves them.
    constexpr std::uint16_t heldMask =
        std::uint16_t{XCB_MOD_MASK_SHIFT} | std::uint16_t{XCB_BUTTON_MASK_1};
    input->post(key(Type::flagsChanged, 56, KeyModifiers::shift.rawValue));
    input->post(key(Type::keyDown, 0, KeyModifiers::shift.rawValue));
    input->post(mouse(Type::leftMouseDown, {10, 10}));
    input->waitUntilPosted();
    auto pointer = own(xcb_query_pointer_reply(
        client->connection, xcb_query_pointer(client->connection, client->window), nullptr));
    ASSERT_TRUE(pointer);
    EXPECT_NE(pointer->mask & heldMask, 0);
    auto next = X11Input::open("", displays);
    ASSERT_NE(next, nullptr);
    pointer = own(xcb_query_pointer_reply(
        client->connection, xcb_query_pointer(client->connection, client->window), nullptr));
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->mask & heldMask, 0);
    auto keys = own(
        xcb_query_keymap_reply(client->connection, xcb_query_keymap(client->connection), nullptr));
    ASSERT_TRUE(keys);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(keys->keys[i], 0) << "keycodes from " << i * 8;
}

TEST(X11InputKeys, TheMacKeysHaveTheirPositionsAndCharactersTheirKeysyms) {
    EXPECT_STREQ(X11Input::keyNameForKeyCode(0), "AC01");
    EXPECT_STREQ(X11Input::keyNameForKeyCode(16), "AD06");
    EXPECT_STREQ(X11Input::keyNameForKeyCode(61), "RALT");
    EXPECT_STREQ(X11Input::keyNameForKeyCode(126), "UP");
    EXPECT_EQ(X11Input::keyNameForKeyCode(52), nullptr);
    // Every key the device's keyboard can press has a position.
    for (std::int64_t usage = 0; usage < 232; ++usage) {
        if (const auto code = hidUsageKeyCode(usage)) {
            EXPECT_NE(X11Input::keyNameForKeyCode(*code), nullptr) << "usage " << usage;
        }
    }
    EXPECT_EQ(X11Input::keysymsForText(u"a\u00ff\u0100\n\t\x01"),
              (std::vector<std::uint32_t>{'a', 0xff, 0x1000100, 0xff0d, 0xff09}));
    EXPECT_EQ(X11Input::keysymsForText(u"e\u0301"), (std::vector<std::uint32_t>{'e', 0x1000301}));
    // A line ends with one Return however it is written.
    EXPECT_EQ(X11Input::keysymsForText(u"\r\n"), (std::vector<std::uint32_t>{0xff0d}));
    EXPECT_EQ(X11Input::keysymsForText(u"\n\r"), (std::vector<std::uint32_t>{0xff0d, 0xff0d}));
}

// Forty-three characters the keymap lacks, typed at once: each is lent a spare keycode, and a
// client reads them all, in order.
TEST(X11InputTyping, ManyCharactersTheKeymapLacksArriveInOrder) {
    const KeymapKept kept;
    auto displays = X11DisplayServer::open("");
    auto input = X11Input::open("", displays);
    TestClient client;
    std::u32string text;
    for (char32_t c = 0x3b1; c < 0x3b1 + 40; ++c)
        text += c;
    text += U"\u00f8\u00e6\u00e5";
    type(*input, text);
    auto got = client.text(client.take(*input));
    std::string dump;
    for (auto c : got)
        dump += std::to_string((unsigned)c) + " ";
    EXPECT_EQ(got, text) << dump;
}

// Waits until `done` holds, for at most `seconds` (scaled).
bool waitUntil(const std::function<bool()>& done, double seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + testing::scaledMs(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Characters no keyboard map has, each once: every few of them another change of the map, and a
// wait for the clients before it, so typing them takes a while.
std::u32string unmapped(std::size_t count) {
    std::u32string text;
    for (std::size_t i = 0; i < count; ++i)
        text += static_cast<char32_t>(0x4e00 + i);
    return text;
}

std::size_t presses(const std::vector<Received>& received) {
    return static_cast<std::size_t>(std::count_if(received.begin(), received.end(),
                                                  [](auto& e) { return e.type == XCB_KEY_PRESS; }));
}

// The presses of keys that type characters (by the map before: the keys lent to characters are
// empty there), not of the keys that choose their level.
std::size_t characterPresses(const std::vector<Received>& received, const Keymap& before) {
    return static_cast<std::size_t>(std::count_if(received.begin(), received.end(), [&](auto& e) {
        const auto keysym = before.at(e.detail, 0);
        return e.type == XCB_KEY_PRESS && keysym != keysymShiftL && keysym != 0xffe2 &&
               keysym != 0xfe03;
    }));
}

// This computer's own keyboard: the one behind the core keyboard that is not XTest's (the
// x11-session Xorg's "keyboard", or Xvfb's), whose keys the test presses and lets go of through
// XTest as that keyboard.
class LocalKeyboard {
public:
    explicit LocalKeyboard(xcb_connection_t* connection)
        : keyboards_(connection), connection_(connection) {
        if (const auto held = keyboards_.holders(); held && !held->others.empty())
            id_ = held->others.front().first;
    }

    bool present() const { return id_.has_value(); }
    void press(xcb_keycode_t keycode) { post(true, keycode); }
    void release(xcb_keycode_t keycode) { post(false, keycode); }

private:
    void post(bool down, xcb_keycode_t keycode) {
        keyboards_.post(*id_, down, keycode);
        roundTrip(connection_);
    }

    X11Keyboards keyboards_;
    xcb_connection_t* connection_ = nullptr;
    std::optional<std::uint8_t> id_;
};

TEST_F(X11InputTest, ASessionsEndDropsItsQueuedTextAndLetsGoOfEverythingAtOnce) {
    const auto backSpace = readKeymap(client->connection).keycodeOf(0xff08);
    ASSERT_NE(backSpace, 0);
    input->post(key(Type::keyDown, 51, 0));
    input->post(mouse(Type::leftMouseDown, {10, 10}));
    const auto text = unmapped(1000);
    type(*input, text);
    ASSERT_TRUE(waitUntil([&] {
        return client->keyDown(backSpace) && (client->heldMask() & XCB_BUTTON_MASK_1) != 0;
    }));
    // Part of the text typed, the rest queued.
    ASSERT_TRUE(waitUntil([&] { return presses(client->arrived()) > 0; }));

    const auto asked = std::chrono::steady_clock::now();
    std::atomic<bool> settled = false;
    input->dropQueued([&] { settled = true; });
    input->releaseEverything();
    EXPECT_TRUE(waitUntil(
        [&] { return !client->anyKeyDown() && (client->heldMask() & XCB_BUTTON_MASK_1) == 0; }));
    EXPECT_LE(secondsSince(asked), testing::scaled(0.1));
    // The client reads its keys at once: the drop is settled soon after.
    EXPECT_TRUE(waitUntil([&] { return settled.load(); }));
    // What came before the letting go, then nothing more.
    client->arrived();
    input->waitUntilPosted();
    std::this_thread::sleep_for(testing::scaledMs(0.3));
    EXPECT_EQ(presses(client->take(*input)), 0u) << "typing went on";
}

TEST_F(X11InputTest, AGapLetsGoOfTheKeysAtOnceWhileTheTextGoesOnAndTheButtonsStayHeld) {
    const auto before = readKeymap(client->connection);
    const auto letterA = before.keycodeOf('a');
    input->post(mouse(Type::leftMouseDown, {10, 10}));
    input->post(key(Type::keyDown, 0, 0));
    const auto text = unmapped(100);
    type(*input, text);
    ASSERT_TRUE(waitUntil([&] { return client->keyDown(letterA); }));

    const auto asked = std::chrono::steady_clock::now();
    input->releaseKeys();
    EXPECT_TRUE(waitUntil([&] { return !client->keyDown(letterA); }));
    EXPECT_LE(secondsSince(asked), testing::scaled(0.1));
    EXPECT_EQ(characterPresses(client->take(*input), before), 1 + text.size());
    EXPECT_NE(client->heldMask() & XCB_BUTTON_MASK_1, 0);
    input->post(mouse(Type::leftMouseUp, {10, 10}));
}

TEST_F(X11InputTest, AnotherTypingFindsNothingOfTheDevicesHeldOrQueuedAndNothingBetweenItsKeys) {
    const auto shift = KeyModifiers::shift.rawValue;
    input->post(key(Type::flagsChanged, 56, shift));
    type(*input, unmapped(200));
    ASSERT_TRUE(waitUntil([&] { return (client->heldMask() & XCB_MOD_MASK_SHIFT) != 0; }));
    {
        const X11Input::Exclusive typing;
        EXPECT_FALSE(client->anyKeyDown());
        EXPECT_EQ(client->heldMask() & XCB_MOD_MASK_SHIFT, 0);
        const auto before = presses(client->arrived());
        EXPECT_LT(before, 200u);
        type(*input, U"late");
        std::this_thread::sleep_for(testing::scaledMs(0.3));
        EXPECT_TRUE(client->arrived().empty());
    }
    EXPECT_EQ(client->text(client->take(*input)), U"late");
}

TEST_F(X11InputTest, ModifiersHeldOnThisComputersKeyboardAreUpForTypedTextAndDownAgainAfter) {
    LocalKeyboard local(client->connection);
    if (!local.present())
        GTEST_SKIP() << "the X server has no keyboard but XTest's";
    const auto map = readKeymap(client->connection);
    struct Case {
        const char* name;
        xcb_keysym_t keysym;
        std::uint16_t mask;
    };
    for (const auto& c :
         {Case{"Control", 0xffe3, XCB_MOD_MASK_CONTROL}, Case{"Alt", 0xffe9, XCB_MOD_MASK_1},
          Case{"Shift", keysymShiftL, XCB_MOD_MASK_SHIFT}}) {
        SCOPED_TRACE(c.name);
        const auto keycode = map.keycodeOf(c.keysym);
        ASSERT_NE(keycode, 0);
        local.press(keycode);
        ASSERT_NE(client->heldMask() & c.mask, 0);
        type(*input, U"hello 12\u00e9\u03b1");
        auto named = key(Type::keyDown, 36, 0);
        named.typed = true;
        input->post(named);
        named.type = Type::keyUp;
        input->post(named);
        // Typed, and a key typed by name, as if nothing were held.
        const auto received = client->take(*input);
        EXPECT_EQ(client->text(received), U"hello 12\u00e9\u03b1\n");
        // A character of the second level is typed with Shift, as the text says.
        for (const auto& event : received)
            if (event.detail != keycode && c.mask != XCB_MOD_MASK_SHIFT)
                EXPECT_EQ(event.state & c.mask, 0) << int(event.detail);
        // Held again, and let go with the key.
        EXPECT_NE(client->heldMask() & c.mask, 0);
        local.release(keycode);
        EXPECT_EQ(client->heldMask() & c.mask, 0);
    }

    // A key let go while it was lifted stays up.
    const auto shift = map.keycodeOf(keysymShiftL);
    local.press(shift);
    type(*input, unmapped(100));
    ASSERT_TRUE(waitUntil([&] { return presses(client->arrived()) > 0; }));
    local.release(shift);
    input->waitUntilPosted();
    EXPECT_EQ(client->heldMask() & XCB_MOD_MASK_SHIFT, 0);
    client->take(*input);

    // The device's own keys go with those held here, as a second keyboard's do.
    const auto control = map.keycodeOf(0xffe3);
    local.press(control);
    client->arrived();
    input->post(key(Type::keyDown, 8, 0));
    input->post(key(Type::keyUp, 8, 0));
    const auto received = client->take(*input);
    ASSERT_EQ(presses(received), 1u);
    EXPECT_NE(received.front().state & XCB_MOD_MASK_CONTROL, 0);
    local.release(control);
}

TEST(X11InputLending, WhatTypingLendsIsNotedAndANewStartGivesBackWhatADeadHostLeft) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server: run under tools/x11-session";
    const KeymapKept kept;
    const testing::TestFolder folder;
    const auto file = folder.path() / "x11-changes.json";
    const auto displays = X11DisplayServer::open("");
    TestClient client;
    const X11ChangeRecord record(file, displays->name());
    {
        const auto input = X11Input::open("", displays, file);
        type(*input, U"\u03b1\u03b2\u03b3");
        input->waitUntilPosted();
        const auto noted = record.read().keyboard.lent;
        const auto map = readKeymap(client.connection);
        std::vector<std::uint32_t> lent;
        for (const auto& key : noted) {
            EXPECT_TRUE(key.before.empty());
            for (const auto keysym : key.lent) {
                EXPECT_EQ(map.at(key.keycode, 0) == keysym || map.at(key.keycode, 1) == keysym,
                          true)
                    << int(key.keycode);
                lent.push_back(keysym);
            }
        }
        std::sort(lent.begin(), lent.end());
        EXPECT_EQ(lent, (std::vector<std::uint32_t>{0x10003b1, 0x10003b2, 0x10003b3}));
    }
    // Given back as the input went.
    EXPECT_TRUE(record.read().keyboard.empty());
    EXPECT_FALSE(std::filesystem::exists(file));

    // A host that died left a keycode lent, and one that another program bound since, and Caps
    // Lock off; its lock typing left two keycodes lent to characters it never noted (a
    // password's), one of which another program made a key of two levels since, and the second
    // layout on.
    ASSERT_EQ(std::system("setxkbmap -rules evdev -layout us,ru"), 0);
    lockKeyboard(client.connection, 0, 1);
    record.noteGroupSwitched(0);
    const auto empty = readKeymap(client.connection).emptyKeycodes();
    ASSERT_GE(empty.size(), 4u);
    const auto bind = [&](xcb_keycode_t keycode, xcb_keysym_t keysym, xcb_keysym_t shifted = 0) {
        const xcb_keysym_t keysyms[] = {keysym, shifted != 0 ? shifted : keysym};
        xcb_change_keyboard_mapping(client.connection, 1, keycode, 2, keysyms);
        roundTrip(client.connection);
    };
    bind(empty[0], 0x10003b1);
    bind(empty[1], 0x1002603);
    bind(empty[2], 0x1000436);
    bind(empty[3], 'q', 'Q');
    record.noteLent({{empty[0], {}, {0x10003b1}},
                     {empty[1], {}, {0x10003b2}},
                     {empty[2], {}, {}},
                     {empty[3], {}, {}}});
    record.noteCapsLockLifted(true);
    ASSERT_EQ(client.heldMask() & XCB_MOD_MASK_LOCK, 0);

    const auto next = X11Input::open("", displays, file);
    const auto map = readKeymap(client.connection);
    EXPECT_TRUE(map.empty(empty[0]));
    EXPECT_EQ(map.at(empty[1], 0), 0x1002603u);
    EXPECT_TRUE(map.empty(empty[2]));
    EXPECT_EQ(map.at(empty[3], 1), xcb_keysym_t{'Q'});
    const auto state = own(xcb_xkb_get_state_reply(
        client.connection, xcb_xkb_get_state(client.connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->lockedGroup, 0);
    EXPECT_NE(client.heldMask() & XCB_MOD_MASK_LOCK, 0);
    EXPECT_TRUE(record.read().keyboard.empty());
    lockKeyboard(client.connection, 0, 0);
}

} // namespace
} // namespace orvanta
