#include "platform/x11/X11Input.h"

#include "OrvantaKit/input/KeyTranslation.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using Type = InputEvent::Type;

template <typename Reply> std::unique_ptr<Reply, decltype(&std::free)> own(Reply* reply) {
    return {reply, &std::free};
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
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        const std::uint32_t values[] = {
            1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS |
                   XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        // As large as the framebuffer may grow, so a display added later is covered too.
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 8192,
                          4096, 0,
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
        sync();
    }
    ~TestClient() { xcb_disconnect(connection); }

    void sync() {
        own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    // What arrived since the last call, after `poster` made the server handle all it sent.
    std::vector<Received> take(const X11Input& poster) {
        poster.pointerLocation();
        sync();
        std::vector<Received> received;
        while (auto* event = xcb_poll_for_event(connection)) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
                // Key and button events share one layout.
                const auto* input = reinterpret_cast<xcb_button_press_event_t*>(event);
                received.push_back(
                    {type, input->detail, input->state, input->root_x, input->root_y});
            }
            std::free(event);
        }
        return received;
    }

    // The keysym a key press typed, read with the keyboard map as it is now.
    xcb_keysym_t keysym(const Received& press) {
        auto map = own(xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, press.detail, 1), nullptr));
        if (!map || map->keysyms_per_keycode == 0)
            return 0;
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
        const bool shifted = (press.state & XCB_MOD_MASK_SHIFT) != 0;
        return shifted && map->keysyms_per_keycode > 1 && keysyms[1] != 0 ? keysyms[1]
                                                                           : keysyms[0];
    }

    // Whether any key of the map types the keysym.
    bool mapHas(xcb_keysym_t wanted) {
        const auto* setup = xcb_get_setup(connection);
        auto map = own(xcb_get_keyboard_mapping_reply(
            connection,
            xcb_get_keyboard_mapping(connection, setup->min_keycode,
                                     static_cast<std::uint8_t>(setup->max_keycode -
                                                               setup->min_keycode + 1)),
            nullptr));
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map.get()); ++i)
            if (keysyms[i] == wanted)
                return true;
        return false;
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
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
        displays = X11DisplayServer::open("");
        ASSERT_NE(displays, nullptr);
        input = X11Input::open("", displays);
        ASSERT_NE(input, nullptr);
        client = std::make_unique<TestClient>();
    }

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

TEST_F(X11InputTest, KeysComeWithTheirModifiersAndTextAsItsCharacters) {
    const auto shift = KeyModifiers::shift.rawValue;
    input->post(key(Type::flagsChanged, 56, shift));
    input->post(key(Type::keyDown, 0, shift));
    input->post(key(Type::keyUp, 0, shift));
    input->post(key(Type::flagsChanged, 56, 0));
    input->post(key(Type::keyDown, 36, 0));
    input->post(key(Type::keyUp, 36, 0));
    EXPECT_EQ(input->modifierFlags(), 0u);
    std::vector<xcb_keysym_t> typed;
    for (const auto& press : client->take(*input))
        if (press.type == XCB_KEY_PRESS)
            typed.push_back(client->keysym(press));
    EXPECT_EQ(typed, (std::vector<xcb_keysym_t>{0xffe1, 'A', 0xff0d}));

    // One grapheme per event, as the engine splits text; shift held meanwhile changes nothing.
    input->post(key(Type::flagsChanged, 56, shift));
    for (const std::u16string grapheme : {u"h", u"\u00e9", u"l", u"l", u"o", u"\u20ac", u"\U0001F600"}) {
        input->post(key(Type::keyDown, 0, shift, grapheme));
        input->post(key(Type::keyUp, 0, shift, grapheme));
    }
    input->post(key(Type::flagsChanged, 56, 0));
    typed.clear();
    for (const auto& press : client->take(*input))
        if (press.type == XCB_KEY_PRESS && client->keysym(press) != 0xffe1)
            typed.push_back(client->keysym(press));
    EXPECT_EQ(typed, (std::vector<xcb_keysym_t>{'h', 0xe9, 'l', 'l', 'o', 0x10020ac,
                                                0x101f600}));

    // The keycodes lent to characters are given back.
    input.reset();
    EXPECT_FALSE(client->mapHas(0xe9));
    EXPECT_FALSE(client->mapHas(0x10020ac));
}

TEST_F(X11InputTest, ScrollingTurnsTheWheelCarryingTheFractions) {
    const int step = X11Input::pixelsPerStep;
    // Two and a half steps up, then the half that makes a third; a step right, then left.
    input->post(scroll(step * 5 / 2, 0));
    input->post(scroll(step / 2, 0));
    input->post(scroll(0, -step));
    input->post(scroll(-step, step));
    EXPECT_EQ(pressedButtons(client->take(*input)),
              (std::vector<std::uint8_t>{4, 4, 4, 7, 5, 6}));
}

TEST(X11InputKeys, TheMacKeysAndCharactersHaveTheirKeysyms) {
    EXPECT_EQ(X11Input::keysymForKeyCode(0), 'a');
    EXPECT_EQ(X11Input::keysymForKeyCode(55), 0xffebu);
    EXPECT_EQ(X11Input::keysymForKeyCode(126), 0xff52u);
    EXPECT_EQ(X11Input::keysymForKeyCode(52), std::nullopt);
    // Every key the device's keyboard can press has a keysym.
    for (std::int64_t usage = 0; usage < 232; ++usage) {
        if (const auto code = hidUsageKeyCode(usage)) {
            EXPECT_TRUE(X11Input::keysymForKeyCode(*code)) << "usage " << usage;
        }
    }
    EXPECT_EQ(X11Input::keysymsForText(u"a\u00ff\u0100\n\t\x01"),
              (std::vector<std::uint32_t>{'a', 0xff, 0x1000100, 0xff0d, 0xff09}));
    EXPECT_EQ(X11Input::keysymsForText(u"e\u0301"),
              (std::vector<std::uint32_t>{'e', 0x1000301}));
}

} // namespace
} // namespace orvanta
