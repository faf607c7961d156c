#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "e2e/x11/PrivateSessionBus.h"
#include "e2e/x11/TestXClient.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaKit/wire/ChannelMessage.h"
#include "platform/x11/X11Connect.h"

#ifndef ORVANTA_X11_TEST_CLIENT
#error "ORVANTA_X11_TEST_CLIENT names the test's X client"
#endif

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <xcb/xcb.h>
// The extension's header names a field "explicit", which C++ reserves.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#ifdef __clang__
#pragma clang diagnostic pop
#endif

#include <cstdlib>
#include <functional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// The test's X server as any other client reads it, with what this test looks at besides.
struct TypingX : e2e::TestXClient {
    // Asks the window manager to make the window the active one, as a pager does.
    void activate(xcb_window_t window) const {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }

    bool active(xcb_window_t window) const {
        return values(root, "_NET_ACTIVE_WINDOW") == std::vector<std::uint32_t>{window};
    }

    // The keyboard map: every keysym of every keycode.
    std::vector<std::uint32_t> keyboardMap() const {
        const auto* setup = xcb_get_setup(connection);
        const auto reply = own(xcb_get_keyboard_mapping_reply(
            connection,
            xcb_get_keyboard_mapping(
                connection, setup->min_keycode,
                static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
            nullptr));
        if (!reply)
            return {};
        const auto* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
        return {keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get())};
    }

};

// One key event as xev reports it.
struct XevKey {
    bool press = false;
    std::uint32_t state = 0;
    std::string keysym;
    // What XmbLookupString made of a press (UTF-8 in a UTF-8 locale); empty for a release.
    std::string text;
};

// xev on the test's X server, reporting the keyboard events its window receives into a file:
// a pipe that the test read only now and then would hold xev up once full.
class Xev {
public:
    Xev(const QProcessEnvironment& environment, std::string file) : file_(std::move(file)) {
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(QString::fromStdString(file_));
        // A line at a time, so what the test reads is whole up to its last line.
        process_.start("stdbuf",
                       {"-oL", "xev", "-event", "keyboard", "-geometry", "500x300+100+100"});
    }
    ~Xev() {
        process_.kill();
        process_.waitForFinished(2000);
    }

    // Its window once it said which it is.
    std::optional<xcb_window_t> window() {
        read();
        static const std::regex outer("Outer window is 0x([0-9a-f]+)");
        std::smatch match;
        if (!std::regex_search(said_, match, outer))
            return std::nullopt;
        return static_cast<xcb_window_t>(std::stoul(match[1], nullptr, 16));
    }

    // The key events reported so far, each complete.
    const std::vector<XevKey>& keys() {
        read();
        return keys_;
    }

    // What the key presses typed so far.
    std::string text() {
        std::string typed;
        for (const auto& key : keys())
            typed += key.text;
        return typed;
    }

private:
    void read() {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(said_.size()));
        said_.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A key event's report ends with what XFilterEvent returned.
        for (auto end = said_.find("XFilterEvent returns", parsed_); end != std::string::npos;
             end = said_.find("XFilterEvent returns", parsed_)) {
            const auto lineEnd = said_.find('\n', end);
            if (lineEnd == std::string::npos)
                break;
            const std::string block = said_.substr(parsed_, lineEnd - parsed_);
            parsed_ = lineEnd + 1;
            const auto press = block.rfind("KeyPress event");
            const auto release = block.rfind("KeyRelease event");
            if (press == std::string::npos && release == std::string::npos)
                continue;
            if (release == std::string::npos || (press != std::string::npos && press > release))
                parse(block.substr(press));
            else
                parse(block.substr(release));
        }
    }

    void parse(const std::string& block) {
        const bool press = block.rfind("KeyPress event", 0) == 0;
        if (!press && block.rfind("KeyRelease event", 0) != 0)
            return;
        static const std::regex key("state 0x([0-9a-f]+), keycode \\d+ \\(keysym 0x[0-9a-f]+, "
                                    "([^)]*)\\)");
        static const std::regex bytes("XmbLookupString gives \\d+ bytes: \\(([0-9a-f ]*)\\)");
        XevKey event;
        event.press = press;
        std::smatch match;
        if (std::regex_search(block, match, key)) {
            event.state = static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16));
            event.keysym = match[2];
        }
        if (press && std::regex_search(block, match, bytes)) {
            std::istringstream hex(match[1]);
            for (std::string one; hex >> one;)
                event.text += static_cast<char>(std::stoul(one, nullptr, 16));
        }
        keys_.push_back(std::move(event));
    }

    QProcess process_;
    std::string file_;
    std::string said_;
    std::size_t parsed_ = 0;
    std::vector<XevKey> keys_;
};

// The project's test client (tools/x11-test-client), which says each character typed into its
// window, reading the keyboard map again whenever the server says it changed; into a file, as
// xev's reports.
class TestClient {
public:
    TestClient(const QProcessEnvironment& environment, std::string file) : file_(std::move(file)) {
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(QString::fromStdString(file_));
        process_.start(ORVANTA_X11_TEST_CLIENT,
                       {"--title", "Typing", "--geometry", "500x300+100+100"});
    }
    ~TestClient() {
        process_.kill();
        process_.waitForFinished(2000);
    }

    // Its window once it showed.
    std::optional<xcb_window_t> window() const {
        static const std::regex ready("ready ([0-9a-f]+)");
        std::smatch match;
        const auto said = read();
        if (!std::regex_search(said, match, ready))
            return std::nullopt;
        return static_cast<xcb_window_t>(std::stoul(match[1], nullptr, 16));
    }

    // What the key presses typed so far.
    std::string text() const {
        std::string typed;
        std::istringstream lines(read());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("text ", 0) == 0)
                typed += line.substr(5);
        return typed;
    }

private:
    std::string read() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    QProcess process_;
    std::string file_;
};

// A text of more than 200 characters and more than 60 different ones, most of them on the
// keyboard's map and many not.
std::string longText() {
    return "The quick brown fox jumps over the lazy dog 0123456789!? Sphinx of black quartz, "
           "judge my vow: PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS. #$%&'()*+-./;<=>@[\\]^_`{|}~ "
           "Gr\u00fc\u00dfe aus K\u00f6ln \u2014 \u00e9 \u00df \u20ac \u2713 \u00f1 \u00e7 "
           "\u00e5 \u00f8 \u00e6 \u0153 \u03b1 \u03b2 \u03b3 \u03bb \u03c0 \u03a9 \u0436 \u044f "
           "\u2603 \u2605 \u2192 \u00bd \u00bf \u00a1 \u00ab \u00bb";
}

// Unicode scalars of a UTF-8 text: how many, and how many different ones.
std::pair<std::size_t, std::size_t> scalars(const std::string& text) {
    std::set<std::string> distinct;
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        while (at + length < text.size() && (text[at + length] & 0xC0) == 0x80)
            ++length;
        distinct.insert(text.substr(at, length));
        ++count;
        at += length;
    }
    return {count, distinct.size()};
}

// The real host on the test's X server (Xorg with the dummy driver and openbox,
// tools/x11-session --wm), in the test's private network, with a session bus of its own and one
// paired phone that types into real X clients.
class X11TypingTest : public ::testing::Test {
protected:
    static constexpr int rounds = 20;

    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        const char* server = std::getenv("ORVANTA_X11_SERVER");
        if (server == nullptr || std::string(server) != "xorg")
            GTEST_SKIP() << "needs Xorg with the dummy driver (tools/x11-session)";
        if (x.values(x.root, "_NET_SUPPORTING_WM_CHECK").empty())
            GTEST_SKIP() << "needs a window manager (tools/x11-session --wm)";
        ASSERT_FALSE(bus.address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone.signaling()});
        environment = bus.environment();
        environment.insert("LC_ALL", "C.UTF-8");
        ASSERT_TRUE(folder.isValid());
    }

    // The host, the session, and the pointer on the device's display once it began.
    void connect() {
        // A sanitized host on a busy machine takes its time to start.
        ASSERT_TRUE(host.start({"--ice-address", "127.0.0.1"}, 60)) << host.log();
        ASSERT_TRUE(host.waitForLine("host: desktop: X11 on ")) << host.log();
        ASSERT_TRUE(phone.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(phone.signaling().readChallenge()) << host.log();
        phone.signaling().sendHello(identity->key()->publicKey().x963Representation(), {});
        ASSERT_TRUE(phone.readOffer(identity->key()->publicKey())) << host.log();
        phone.answer(ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(phone.pumpUntil([&] { return phone.answerer().openLabels().size() == 4; }))
            << host.log();
        ASSERT_TRUE(
            lineWhilePumping("host: the pointer onto the device's display (the session began)"))
            << host.log();
    }

    bool lineWhilePumping(const std::string& fragment, double seconds = 10) {
        return phone.pumpUntil([&] { return host.waitForLine(fragment, 0.05); }, seconds);
    }

    // The window made the active one, as the person would click it.
    void focus(xcb_window_t window) {
        ASSERT_TRUE(phone.pumpUntil([&] {
            if (x.active(window))
                return true;
            x.activate(window);
            return false;
        })) << host.log();
    }

    void typeText(const std::string& text, std::vector<std::string> modifiers = {}) {
        ASSERT_TRUE(phone.send(ChannelMessage::Key{text, std::nullopt, std::move(modifiers)}));
    }

    void pressKey(std::int64_t usage) {
        ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{usage, true}));
        ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{usage, false}));
    }

    TypingX x;
    e2e::PrivateSessionBus bus;
    e2e::HostProcess host;
    std::optional<DeviceIdentity> identity;
    testdevice::SessionDevice phone{"Phone"};
    QProcessEnvironment environment;
    QTemporaryDir folder;
};

TEST_F(X11TypingTest, TextCapsLockAndModifiersArriveInRealClientsAsTheDeviceMeantThem) {
    const std::string text = longText();
    const auto [length, distinct] = scalars(text);
    ASSERT_GE(length, 200u);
    ASSERT_GE(distinct, 60u);
    const auto keyboardMap = x.keyboardMap();
    ASSERT_FALSE(keyboardMap.empty());
    ASSERT_NO_FATAL_FAILURE(connect());

    // Into xev, round after round, each read back whole before the next.
    Xev xev(environment, folder.filePath("xev").toStdString());
    std::optional<xcb_window_t> xevWindow;
    ASSERT_TRUE(phone.pumpUntil([&] { return (xevWindow = xev.window()).has_value(); }))
        << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*xevWindow));
    std::string sent;
    for (int round = 1; round <= rounds; ++round) {
        typeText(text);
        sent += text;
        ASSERT_TRUE(phone.pumpUntil([&] { return xev.text().size() >= sent.size(); }, 30))
            << "round " << round << "\n"
            << xev.text() << "\n"
            << host.log();
        ASSERT_EQ(xev.text(), sent) << "round " << round;
    }

    // The device's Caps Lock, on for "aa" and off for the next.
    constexpr std::int64_t capsLock = 57;
    constexpr std::int64_t letterA = 4;
    pressKey(capsLock);
    pressKey(letterA);
    pressKey(letterA);
    pressKey(capsLock);
    pressKey(letterA);
    pressKey(letterA);
    sent += "AAaa";
    ASSERT_TRUE(phone.pumpUntil([&] { return xev.text().size() >= sent.size(); }))
        << xev.text() << "\n"
        << host.log();
    EXPECT_EQ(xev.text(), sent);

    // "c" with Control, then "c" alone: Control is down around the first press only.
    ASSERT_TRUE(phone.pumpUntil([&] {
        return !xev.keys().empty() && !xev.keys().back().press && xev.keys().back().keysym == "a";
    })) << host.log();
    const auto before = xev.keys().size();
    typeText("c", {"ctrl"});
    typeText("c");
    std::vector<std::pair<bool, std::string>> keys;
    std::vector<bool> controlHeld;
    ASSERT_TRUE(phone.pumpUntil([&] { return xev.keys().size() >= before + 6; }))
        << xev.keys().size() << "\n"
        << host.log();
    for (std::size_t i = before; i < xev.keys().size(); ++i) {
        keys.emplace_back(xev.keys()[i].press, xev.keys()[i].keysym);
        controlHeld.push_back((xev.keys()[i].state & XCB_MOD_MASK_CONTROL) != 0);
    }
    EXPECT_EQ(keys, (std::vector<std::pair<bool, std::string>>{{true, "Control_L"},
                                                               {true, "c"},
                                                               {false, "c"},
                                                               {false, "Control_L"},
                                                               {true, "c"},
                                                               {false, "c"}}));
    EXPECT_EQ(controlHeld, (std::vector<bool>{false, true, true, true, false, false}));

    // Into the project's test client, the same rounds.
    TestClient client(environment, folder.filePath("client").toStdString());
    std::optional<xcb_window_t> clientWindow;
    ASSERT_TRUE(phone.pumpUntil([&] { return (clientWindow = client.window()).has_value(); }))
        << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*clientWindow));
    sent.clear();
    for (int round = 1; round <= rounds; ++round) {
        typeText(text);
        sent += text;
        ASSERT_TRUE(phone.pumpUntil([&] { return client.text().size() >= sent.size(); }, 30))
            << "round " << round << "\n"
            << client.text() << "\n"
            << host.log();
        ASSERT_EQ(client.text(), sent) << "round " << round;
    }

    // The keycodes lent to characters are given back once the clients have read them.
    EXPECT_TRUE(phone.pumpUntil([&] { return x.keyboardMap() == keyboardMap; }, 30)) << host.log();
}

// The small cases of typing on this desktop, each into xev in a session of its own.
TEST_F(X11TypingTest, TypedTextKeepsCapsLockLineBreaksAndLayoutChangesAndCombinationsReachTheDesktop) {
    ASSERT_NO_FATAL_FAILURE(connect());
    Xev xev(environment, folder.filePath("xev").toStdString());
    std::optional<xcb_window_t> xevWindow;
    ASSERT_TRUE(phone.pumpUntil([&] { return (xevWindow = xev.window()).has_value(); }))
        << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*xevWindow));
    // The person's own Caps Lock, through the keyboard extension.
    const auto lockCapsLock = [&](bool on) {
        own(xcb_xkb_use_extension_reply(x.connection, xcb_xkb_use_extension(x.connection, 1, 0),
                                        nullptr));
        xcb_xkb_latch_lock_state(x.connection, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                                 on ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
        own(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    };
    const auto capsLockOn = [&] {
        const auto pointer = own(
            xcb_query_pointer_reply(x.connection, xcb_query_pointer(x.connection, x.root), nullptr));
        return pointer && (pointer->mask & XCB_MOD_MASK_LOCK) != 0;
    };
    struct Case {
        const char* name;
        std::function<void()> before;
        std::vector<std::string> sends;
        std::function<void()> between;
        // What xev read (Return as a carriage return).
        std::string arrives;
        std::function<void()> after;
    };
    const std::vector<Case> cases = {
        {"the local Caps Lock on", [&] { lockCapsLock(true); }, {"ab"}, {}, "ab",
         [&] {
             EXPECT_TRUE(capsLockOn());
             lockCapsLock(false);
         }},
        {"CR LF", {}, {"one\r\ntwo"}, {}, "one\rtwo", {}},
        {"a layout change between sends",
         {},
         {"\u0436\u0436", "\u0436\u0436"},
         [] { ASSERT_EQ(std::system("setxkbmap -layout de"), 0); },
         "\u0436\u0436\u0436\u0436", {}},
    };
    std::string sent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            c.before();
        for (std::size_t i = 0; i < c.sends.size(); ++i) {
            if (i > 0 && c.between) {
                c.between();
                // Long enough for the host to hear of the change before the next send.
                phone.pumpUntil([] { return false; }, 1.5);
            }
            typeText(c.sends[i]);
        }
        sent += c.arrives;
        ASSERT_TRUE(phone.pumpUntil([&] { return xev.text().size() >= sent.size(); }, 20))
            << xev.text() << "\n"
            << host.log();
        EXPECT_EQ(xev.text(), sent);
        if (c.after)
            c.after();
    }
    EXPECT_EQ(std::system("setxkbmap -layout us"), 0);
}

TEST_F(X11TypingTest, OptionTabTypedSwitchesWindows) {
    ASSERT_NO_FATAL_FAILURE(connect());
    TestClient first(environment, folder.filePath("first").toStdString());
    Xev second(environment, folder.filePath("second").toStdString());
    std::optional<xcb_window_t> one;
    std::optional<xcb_window_t> two;
    ASSERT_TRUE(phone.pumpUntil([&] {
        return (one = first.window()).has_value() && (two = second.window()).has_value();
    })) << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*one));
    ASSERT_NO_FATAL_FAILURE(focus(*two));
    ASSERT_TRUE(phone.send(ChannelMessage::Key{std::nullopt, "tab", {"option"}}));
    EXPECT_TRUE(phone.pumpUntil([&] { return x.active(*one); }, 10)) << host.log();
}

} // namespace
} // namespace orvanta
