#include "platform/x11/X11LockTyping.h"

#include "OrvantaKit/support/UnicodeText.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

using Outcome = X11LockTyping::Outcome;

std::string utf8(std::uint32_t code) {
    return UnicodeText::utf8(icu::UnicodeString(static_cast<UChar32>(code)));
}

// A client of the test's X server: a locker when it grabs the keyboard, else a focused window.
// It reads keys through the keyboard map as the map stands when it reads them.
class KeyReader {
public:
    KeyReader() {
        const auto connected = connectX11("");
        if (!connected)
            return;
        connection_ = connected->connection;
        root_ = connected->root;
        readMap();
    }
    ~KeyReader() {
        if (connection_ != nullptr)
            xcb_disconnect(connection_);
    }

    bool connected() const { return connection_ != nullptr; }

    bool grab() {
        const auto reply =
            own(xcb_grab_keyboard_reply(connection_,
                                        xcb_grab_keyboard(connection_, 0, root_, XCB_CURRENT_TIME,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                        nullptr));
        return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    }

    // A mapped window holding the input focus, as an application's would.
    void focusWindow() {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection_, window_);
        roundTrip();
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        roundTrip();
    }

    // Reads until `until` is true; answers the text typed so far (Return as "\n"), every other
    // key press but a modifier's as "<keysym>".
    std::string read(const std::function<bool()>& until) {
        for (;;) {
            const bool last = until();
            roundTrip();
            while (auto* event = xcb_poll_for_event(connection_)) {
                const auto type = event->response_type & 0x7f;
                if (type == XCB_MAPPING_NOTIFY)
                    readMap();
                if (type == XCB_KEY_PRESS) {
                    const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                    text_ += character(press->detail, (press->state & 1) != 0);
                }
                std::free(event);
            }
            if (last)
                return text_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::vector<xcb_keysym_t> map() const { return keysyms_; }

private:
    void roundTrip() {
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    void readMap() {
        const auto* setup = xcb_get_setup(connection_);
        first_ = setup->min_keycode;
        const auto reply = own(xcb_get_keyboard_mapping_reply(
            connection_,
            xcb_get_keyboard_mapping(
                connection_, first_,
                static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
            nullptr));
        perKeycode_ = reply ? reply->keysyms_per_keycode : 0;
        keysyms_.clear();
        if (reply) {
            const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
            keysyms_.assign(keysyms,
                            keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
        }
    }

    std::string character(xcb_keycode_t keycode, bool shifted) const {
        const auto at = static_cast<std::size_t>(keycode - first_) * perKeycode_;
        if (perKeycode_ < 2 || at + 1 >= keysyms_.size())
            return "<?>";
        xcb_keysym_t keysym = keysyms_[at];
        if (shifted)
            keysym = keysyms_[at + 1] != 0              ? keysyms_[at + 1]
                     : (keysym >= 'a' && keysym <= 'z') ? keysym - 0x20
                                                        : keysym;
        if (keysym == 0xff0d)
            return "\n";
        // Shift and the other modifiers type nothing of their own.
        if (keysym >= 0xffe1 && keysym <= 0xffee)
            return "";
        if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
            return utf8(keysym);
        if (keysym >= 0x1000100 && keysym <= 0x110ffff)
            return utf8(keysym - 0x1000000);
        char hex[16];
        std::snprintf(hex, sizeof hex, "<%x>", keysym);
        return hex;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
    xcb_keycode_t first_ = 0;
    int perKeycode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
    std::string text_;
};

class X11LockTypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!locker.connected())
            GTEST_SKIP() << "no X server";
    }

    // Types on a thread of its own while the test reads, as a locker reads while it is typed to.
    Outcome typeWhileReading(const std::string& text, KeyReader& reader, std::string& read) {
        auto typing =
            std::async(std::launch::async, [text] { return X11LockTyping::type("", text); });
        read = reader.read(
            [&] { return typing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return typing.get();
    }

    KeyReader locker;
};

TEST_F(X11LockTypingTest, TheKeyboardsHolderGetsTheTextAndReturnAndTheMapIsGivenBack) {
    const auto before = locker.map();
    ASSERT_TRUE(locker.grab());
    std::string read;
    // Shifted and plain keys, and characters no key of the map types.
    EXPECT_EQ(typeWhileReading("aB3 x!€ł", locker, read), Outcome::typed);
    EXPECT_EQ(read, "aB3 x!€ł\n");
    EXPECT_EQ(locker.map(), before);
}

TEST_F(X11LockTypingTest, NothingIsTypedWhereNothingHoldsTheKeyboard) {
    KeyReader application;
    application.focusWindow();
    std::string read;
    EXPECT_EQ(typeWhileReading("secret", application, read), Outcome::nothingHoldsKeyboard);
    EXPECT_EQ(read, "");
    // The test's grab was let go: another client can take the keyboard.
    EXPECT_TRUE(locker.grab());
}

TEST_F(X11LockTypingTest, TextThatNoKeyTypesIsNotTypedAtAll) {
    ASSERT_TRUE(locker.grab());
    for (const std::string& text : {std::string("ab\ncd"), std::string("ab\tcd"),
                                    std::string("ab\xff"), std::string("\xc3")}) {
        std::string read;
        EXPECT_EQ(typeWhileReading(text, locker, read), Outcome::untypable) << text;
        EXPECT_EQ(read, "") << text;
    }
}

} // namespace
} // namespace orvanta
