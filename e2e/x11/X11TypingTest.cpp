#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "e2e/x11/PrivateSessionBus.h"
#include "e2e/x11/TestXClient.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/X11Keyboards.h"
#include "platform/x11/X11TypingPace.h"
#include "platform/x11/XcbXkb.h"

#ifndef ORVANTA_X11_TEST_CLIENT
#error "ORVANTA_X11_TEST_CLIENT names the test's X client"
#endif
#ifndef ORVANTA_GTK_FORM
#error "ORVANTA_GTK_FORM names the test's GTK app"
#endif
#ifndef ORVANTA_TEXT_CLIENT
#error "ORVANTA_TEXT_CLIENT names the test's Qt app"
#endif
#ifndef ORVANTA_FAKE_LOGIND
#error "ORVANTA_FAKE_LOGIND names the stand-in logind"
#endif
#ifndef ORVANTA_X11_TEST_LOCKER
#error "ORVANTA_X11_TEST_LOCKER names the test's screen locker"
#endif

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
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

    // Keycodes the map leaves without any keysym.
    std::size_t freeKeycodes() const {
        const auto* setup = xcb_get_setup(connection);
        const auto reply = own(xcb_get_keyboard_mapping_reply(
            connection,
            xcb_get_keyboard_mapping(
                connection, setup->min_keycode,
                static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
            nullptr));
        if (!reply || reply->keysyms_per_keycode == 0)
            return 0;
        const auto map = keyboardMap();
        std::size_t free = 0;
        for (std::size_t at = 0; at < map.size(); at += reply->keysyms_per_keycode)
            free += std::all_of(map.begin() + static_cast<std::ptrdiff_t>(at),
                                map.begin() +
                                    static_cast<std::ptrdiff_t>(at + reply->keysyms_per_keycode),
                                [](std::uint32_t keysym) { return keysym == 0; });
        return free;
    }

    // The window the window manager manages that holds this one (WM_STATE names it).
    xcb_window_t topLevel(xcb_window_t window) const {
        for (int depth = 0; depth < 8; ++depth) {
            if (!values(window, "WM_STATE").empty())
                return window;
            const auto tree =
                own(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
            if (!tree || tree->parent == root || tree->parent == XCB_NONE)
                return window;
            window = tree->parent;
        }
        return window;
    }

    // The modifiers and buttons the server holds, as the pointer's mask says.
    std::uint16_t heldMask() const {
        const auto pointer =
            own(xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        return pointer ? pointer->mask : 0;
    }

    // The person's own Caps Lock, through the keyboard extension.
    void lockCapsLock(bool on) const {
        own(xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0),
                                        nullptr));
        xcb_xkb_latch_lock_state(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                                 on ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
        own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    bool capsLockOn() const { return (heldMask() & XCB_MOD_MASK_LOCK) != 0; }

    // Whether the server holds any key down.
    bool anyKeyDown() const {
        const auto keys =
            own(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
        return keys && std::any_of(std::begin(keys->keys), std::end(keys->keys),
                                   [](std::uint8_t bits) { return bits != 0; });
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

// A window whose one text entry has the focus and starts empty, saying the entry's whole text
// whenever it changed, into a file as xev's reports: a GTK 3 entry (tools/orvanta-gtk-form
// --echo) or a Qt 6 one (tools/orvanta-text-client --echo).
class Entry {
public:
    enum class Toolkit { gtk, qt };

    Entry(Toolkit toolkit, const QProcessEnvironment& environment, std::string file)
        : file_(std::move(file)), said_(toolkit == Toolkit::gtk ? "gtk-form: " : "text-client: ") {
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(QString::fromStdString(file_));
        if (toolkit == Toolkit::gtk)
            process_.start(ORVANTA_GTK_FORM, {"--title", "Entry", "--geometry", "600x200+100+100",
                                              "--text", "", "--echo"});
        else
            process_.start(ORVANTA_TEXT_CLIENT,
                           {"--title", "Entry", "--geometry", "600x200+100+100", "--echo"});
    }
    Entry(const QProcessEnvironment& environment, std::string file)
        : Entry(Toolkit::gtk, environment, std::move(file)) {}
    ~Entry() {
        process_.kill();
        process_.waitForFinished(2000);
    }

    std::optional<xcb_window_t> window() const {
        const std::regex shown(said_ + "shown (\\d+)");
        std::smatch match;
        const auto said = read();
        if (!std::regex_search(said, match, shown))
            return std::nullopt;
        return static_cast<xcb_window_t>(std::stoul(match[1]));
    }

    // The entry's text as last said.
    std::string text() const {
        const auto said = read();
        const std::string mark = said_ + "text ";
        const auto at = said.rfind(mark);
        if (at == std::string::npos)
            return {};
        const auto end = said.find('\n', at);
        if (end == std::string::npos)
            return {};
        std::string text;
        for (auto i = at + mark.size(); i + 1 < end; i += 2)
            text += static_cast<char>(std::stoul(said.substr(i, 2), nullptr, 16));
        return text;
    }

private:
    std::string read() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    QProcess process_;
    std::string file_;
    std::string said_;
};

// xterm, reading keys through the input method XMODIFIERS names (XIM) when one runs, its terminal
// raw, and what it is typed into a file byte for byte.
class Xterm {
public:
    Xterm(const QProcessEnvironment& environment, std::string file) : file_(std::move(file)) {
        process_.setProcessEnvironment(environment);
        const auto shell =
            "echo $WINDOWID > '" + file_ + ".window'; stty raw -echo; exec cat > '" + file_ + "'";
        process_.start("xterm", {"-geometry", "80x24+100+100", "-e", "sh", "-c",
                                 QString::fromStdString(shell)});
    }
    ~Xterm() {
        process_.kill();
        process_.waitForFinished(2000);
    }

    // Its terminal's window once the shell said it.
    std::optional<xcb_window_t> terminal() const {
        std::ifstream in(file_ + ".window");
        unsigned long window = 0;
        if (!(in >> window) || window == 0)
            return std::nullopt;
        return static_cast<xcb_window_t>(window);
    }

    // Its window once the window manager took it.
    std::optional<xcb_window_t> managed(const TypingX& x) const {
        const auto inner = terminal();
        if (!inner)
            return std::nullopt;
        const auto top = x.topLevel(*inner);
        if (x.values(top, "WM_STATE").empty())
            return std::nullopt;
        return top;
    }

    std::string text() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    QProcess process_;
    std::string file_;
};

// An input method as a desktop runs it, its engine composing nothing: ibus with its keyboard
// engine, as its XIM server and GTK's module reach it, or fcitx5 with the keyboard only. Its
// settings in a folder of its own; stopped at the end.
class InputMethod {
public:
    enum class Kind { ibus, fcitx5 };

    InputMethod(Kind kind, const QProcessEnvironment& environment, const QString& home)
        : kind_(kind), environment_(environment) {
        environment_.insert("HOME", home);
        environment_.insert("XDG_CONFIG_HOME", home + "/config");
        process_.setProcessEnvironment(environment_);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        if (kind == Kind::ibus)
            process_.start("ibus-daemon", {"--xim", "--panel=disable", "--replace"});
        else
            process_.start("fcitx5", {"--replace"});
    }
    ~InputMethod() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

    const char* name() const { return kind_ == Kind::ibus ? "ibus" : "fcitx5"; }

    // Whether its XIM server holds its selection, as XIM clients look for it.
    bool ready(const TypingX& x) const {
        const std::string server = kind_ == Kind::ibus ? "@server=ibus" : "@server=fcitx";
        const auto owner = own(xcb_get_selection_owner_reply(
            x.connection, xcb_get_selection_owner(x.connection, x.atom(server.c_str())), nullptr));
        return owner && owner->owner != XCB_NONE;
    }

    // The environment of an app that types through it.
    QProcessEnvironment clients() const {
        auto environment = environment_;
        environment.insert("XMODIFIERS", kind_ == Kind::ibus ? "@im=ibus" : "@im=fcitx");
        environment.insert("GTK_IM_MODULE", kind_ == Kind::ibus ? "ibus" : "fcitx");
        environment.insert("QT_IM_MODULE", kind_ == Kind::ibus ? "ibus" : "fcitx");
        return environment;
    }

    std::string said() { return process_.readAll().toStdString(); }

private:
    Kind kind_;
    QProcessEnvironment environment_;
    QProcess process_;
};

// A program of the test's that says what it does, a line at a time, with what it said so far.
struct Talker {
    explicit Talker(const QProcessEnvironment& environment) {
        process.setProcessEnvironment(environment);
    }
    ~Talker() {
        process.kill();
        process.waitForFinished(2000);
    }
    std::size_t said(const std::string& line) {
        heard += process.readAllStandardOutput().toStdString();
        std::size_t found = 0;
        for (auto at = heard.find(line); at != std::string::npos; at = heard.find(line, at + 1))
            ++found;
        return found;
    }
    QProcess process;
    std::string heard;
};

// The X server's own keyboard (tools/x11-session's Xorg has one beside XTest's), whose keys the
// test holds as the person at this computer would, through XTest as that keyboard.
class LocalKeyboard {
public:
    explicit LocalKeyboard(const e2e::TestXClient& x) : x_(x), keyboards_(x.connection) {
        if (const auto held = keyboards_.holders(); held && !held->others.empty())
            id_ = held->others.front().first;
    }

    bool present() const { return id_.has_value(); }

    void hold(xcb_keycode_t keycode, bool down) {
        keyboards_.post(*id_, down, keycode);
        own(xcb_get_input_focus_reply(x_.connection, xcb_get_input_focus(x_.connection), nullptr));
    }

private:
    const e2e::TestXClient& x_;
    X11Keyboards keyboards_;
    std::optional<std::uint8_t> id_;
};

// The keyboard map as xkbcomp writes it, the whole of what the keyboard extension keeps.
std::string xkbMap() {
    QProcess xkbcomp;
    xkbcomp.start("xkbcomp", {"-xkb", QString::fromLocal8Bit(std::getenv("DISPLAY")), "-"});
    xkbcomp.waitForFinished(10000);
    return xkbcomp.readAllStandardOutput().toStdString();
}

// Sentences of Russian, Polish and Chinese in an order of their own, 2,000 characters in all:
// far more different characters than the keyboard map has free keycodes.
std::string mixedText() {
    const std::vector<std::string> sentences = {
        "\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 "
        "\u043c\u044f\u0433\u043a\u0438\u0445 "
        "\u0444\u0440\u0430\u043d\u0446\u0443\u0437\u0441\u043a\u0438\u0445 "
        "\u0431\u0443\u043b\u043e\u043a, \u0434\u0430 \u0432\u044b\u043f\u0435\u0439 "
        "\u0447\u0430\u044e. ",
        "\u0428\u0438\u0440\u043e\u043a\u0430\u044f "
        "\u044d\u043b\u0435\u043a\u0442\u0440\u0438\u0444\u0438\u043a\u0430\u0446\u0438\u044f "
        "\u042e\u0436\u043d\u044b\u0445 \u0433\u0443\u0431\u0435\u0440\u043d\u0438\u0439! ",
        "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144. ",
        "Pchn\u0105\u0107 w t\u0119 \u0142\u00f3d\u017a je\u017ca lub o\u015bm skrzy\u0144 fig. ",
        "\u0104\u0118\u0141\u0143\u00d3\u015a\u0179\u017b \u0106ma? ",
        "\u5929\u5730\u7384\u9ec3\u5b87\u5b99\u6d2a\u8352\uff0c\u65e5\u6708\u76c8\u6603\u8fb0\u5bbf"
        "\u5217\u5f35\u3002",
        "\u5bd2\u4f86\u6691\u5f80\uff0c\u79cb\u6536\u51ac\u85cf\uff0c\u958f\u9918\u6210\u6b72\uff0c"
        "\u5f8b\u5442\u8abf\u967d\u3002",
        "\u6211\u80fd\u541e\u4e0b\u73bb\u7483\u800c\u4e0d\u50b7\u8eab\u9ad4\u3002",
    };
    std::minstd_rand pick(49);
    std::string text;
    std::size_t count = 0;
    constexpr std::size_t length = 2000;
    while (count < length) {
        const auto& sentence = sentences[pick() % sentences.size()];
        for (std::size_t at = 0; at < sentence.size() && count < length; ++count) {
            std::size_t bytes = 1;
            while (at + bytes < sentence.size() && (sentence[at + bytes] & 0xC0) == 0x80)
                ++bytes;
            text += sentence.substr(at, bytes);
            at += bytes;
        }
    }
    return text;
}

// The first `count` characters of a UTF-8 text.
std::string leading(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; at < text.size() && taken < count; ++taken)
        for (++at; at < text.size() && (text[at] & 0xC0) == 0x80;)
            ++at;
    return text.substr(0, at);
}

// Cyrillic, Greek and Chinese letters in an order of their own, none on a US keyboard's map.
std::string cyrillicGreekChinese(std::size_t count) {
    std::minstd_rand pick(58);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t starts[] = {0x430, 0x3b1, 0x4e00};
        const std::uint32_t spans[] = {32, 25, 400};
        const auto script = pick() % 3;
        const char32_t c = starts[script] + pick() % spans[script];
        // UTF-8 of two or three bytes.
        if (c < 0x800) {
            text += static_cast<char>(0xc0 | (c >> 6));
        } else {
            text += static_cast<char>(0xe0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        }
        text += static_cast<char>(0x80 | (c & 0x3f));
    }
    return text;
}

// A text of more than 200 characters and more than 60 different ones, most of them on the
// keyboard's map and many not.
std::string longText() {
    return "The quick brown fox jumps over the lazy dog 0123456789!? Sphinx of black quartz, "
           "judge my vow: PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS. #$%&'()*+-./;<=>@[\\]^_`{|}~ "
           "Gr\u00fc\u00dfe aus K\u00f6ln \u2014 \u00e9 \u00df \u20ac \u2713 \u00f1 \u00e7 "
           "\u00e5 \u00f8 \u00e6 \u0153 \u03b1 \u03b2 \u03b3 \u03bb \u03c0 \u03a9 \u0436 \u044f "
           "\u2603 \u2605 \u2192 \u00bd \u00bf \u00a1 \u00ab \u00bb";
}

// The characters of a UTF-8 text, in sorted order.
std::vector<std::string> sortedScalars(const std::string& text) {
    std::vector<std::string> all;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        while (at + length < text.size() && (text[at + length] & 0xC0) == 0x80)
            ++length;
        all.push_back(text.substr(at, length));
        at += length;
    }
    std::sort(all.begin(), all.end());
    return all;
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
        ASSERT_NO_FATAL_FAILURE(session(phone));
        ASSERT_TRUE(
            lineWhilePumping("host: the pointer onto the device's display (the session began)"))
            << host.log();
    }

    // A session of the device with the host that runs, its channels open.
    void session(testdevice::SessionDevice& device) {
        ASSERT_TRUE(device.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(device.signaling().readChallenge()) << host.log();
        device.signaling().sendHello(identity->key()->publicKey().x963Representation(), {});
        ASSERT_TRUE(device.readOffer(identity->key()->publicKey())) << host.log();
        device.answer(ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(device.pumpUntil([&] { return device.answerer().openLabels().size() == 4; }))
            << host.log();
    }

    bool lineWhilePumping(const std::string& fragment, double seconds = 10) {
        return current->pumpUntil([&] { return host.waitForLine(fragment, 0.05); }, seconds);
    }

    // The window made the active one, as the person would click it.
    void focus(xcb_window_t window) {
        ASSERT_TRUE(current->pumpUntil([&] {
            if (x.active(window))
                return true;
            x.activate(window);
            return false;
        })) << host.log();
    }

    void typeText(const std::string& text, std::vector<std::string> modifiers = {}) {
        ASSERT_TRUE(current->send(ChannelMessage::Key{text, std::nullopt, std::move(modifiers)}));
    }

    void pressKey(std::int64_t usage) {
        ASSERT_TRUE(current->send(ChannelMessage::PhysicalKey{usage, true}));
        ASSERT_TRUE(current->send(ChannelMessage::PhysicalKey{usage, false}));
    }

    // The text in key messages of at most 200 characters each, all sent at once, as a device
    // pastes it.
    void sendAtOnce(const std::string& text) {
        std::string chunk;
        std::size_t count = 0;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t bytes = 1;
            while (at + bytes < text.size() && (text[at + bytes] & 0xC0) == 0x80)
                ++bytes;
            chunk += text.substr(at, bytes);
            at += bytes;
            if (++count == 200 || at == text.size()) {
                typeText(chunk);
                chunk.clear();
                count = 0;
            }
        }
    }

    // Pumps until `done`, pinging the host on "frames" every 0.2 s; the longest a ping waited
    // for its pong (a ping still unanswered counts for how long it has waited).
    double pumpPinging(const std::function<bool()>& done, double seconds) {
        std::map<double, double> pending;
        double longest = 0;
        double sent = 0;
        std::size_t read = 0;
        current->pumpUntil(
            [&] {
                const double now = testdevice::SessionDevice::now();
                if (now - sent >= 0.2) {
                    sent = now;
                    pending[now] = now;
                    current->send(ChannelMessage::Ping{now});
                }
                if (const auto count = current->answerer().messages("frames").size();
                    count != read) {
                    read = count;
                    for (const auto& message : current->frames())
                        if (const auto* pong = message.as<ChannelMessage::Pong>())
                            // The time comes back through text: near enough is the same.
                            if (const auto found = pending.lower_bound(pong->time - 0.01);
                                found != pending.end() && found->first < pong->time + 0.01) {
                                longest = std::max(longest, now - found->second);
                                pending.erase(found);
                            }
                }
                return done();
            },
            seconds);
        const double now = testdevice::SessionDevice::now();
        for (const auto& [time, at] : pending)
            if (now - at > 0.5)
                longest = std::max(longest, now - at);
        return longest;
    }

    // Types the text into the window at once, as a device pastes it, pinging the host all along;
    // it arrives whole and exactly, within 20 s (scaled).
    // `inOrder` false: every character arrives, in whatever order. Within `limit` seconds
    // (scaled): far above the pace typing has, far below one that collapsed.
    void typeInto(const char* name, xcb_window_t window, const std::string& text,
                  const std::function<std::string()>& arrived, bool inOrder = true,
                  double limit = 20) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(focus(window));
        const auto start = std::chrono::steady_clock::now();
        sendAtOnce(text);
        auto checked = start;
        const double longestPing = pumpPinging(
            [&] {
                // Reading the whole text back is slow: now and then is enough.
                if (std::chrono::steady_clock::now() - checked < std::chrono::milliseconds(100))
                    return false;
                checked = std::chrono::steady_clock::now();
                return arrived().size() >= text.size();
            },
            60);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << name << ": " << scalars(text).first << " characters in " << took
                  << " s, pings answered within " << longestPing << " s\n";
        if (inOrder)
            EXPECT_EQ(arrived(), text);
        else
            EXPECT_EQ(sortedScalars(arrived()), sortedScalars(text));
        EXPECT_LE(took, testing::scaled(limit));
        EXPECT_LE(longestPing, testing::scaled(1));
    }

    TypingX x;
    e2e::PrivateSessionBus bus;
    e2e::HostProcess host;
    std::optional<DeviceIdentity> identity;
    testdevice::SessionDevice phone{"Phone"};
    // The device whose session the helpers above drive.
    testdevice::SessionDevice* current = &phone;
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
TEST_F(X11TypingTest,
       TypedTextKeepsCapsLockLineBreaksAndLayoutChangesAndCombinationsReachTheDesktop) {
    ASSERT_NO_FATAL_FAILURE(connect());
    Xev xev(environment, folder.filePath("xev").toStdString());
    std::optional<xcb_window_t> xevWindow;
    ASSERT_TRUE(phone.pumpUntil([&] { return (xevWindow = xev.window()).has_value(); }))
        << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*xevWindow));
    const auto lockCapsLock = [&](bool on) { x.lockCapsLock(on); };
    const auto capsLockOn = [&] { return x.capsLockOn(); };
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
        {"the local Caps Lock on",
         [&] { lockCapsLock(true); },
         {"ab"},
         {},
         "ab",
         [&] {
             EXPECT_TRUE(capsLockOn());
             lockCapsLock(false);
         }},
        {"CR LF", {}, {"one\r\ntwo"}, {}, "one\rtwo", {}},
        {"a layout change between sends",
         {},
         {"\u0436\u0436", "\u0436\u0436"},
         [] { ASSERT_EQ(std::system("setxkbmap -layout de"), 0); },
         "\u0436\u0436\u0436\u0436",
         {}},
        {"the local Caps Lock on as the session ends",
         [&] { lockCapsLock(true); },
         {"cd"},
         {},
         "cd",
         [&] {
             ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
             ASSERT_TRUE(lineWhilePumping("host: session ended")) << host.log();
             ASSERT_TRUE(phone.pumpUntil([&] { return capsLockOn(); })) << host.log();
             phone.pumpFor(0.5);
             EXPECT_TRUE(capsLockOn());
             lockCapsLock(false);
         }},
    };
    std::string sent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            c.before();
        std::string typedBefore = sent;
        for (std::size_t i = 0; i < c.sends.size(); ++i) {
            if (i > 0 && c.between) {
                // What was sent before is typed before the change.
                ASSERT_TRUE(phone.pumpUntil([&] {
                    return xev.text().size() >= typedBefore.size();
                })) << xev.text()
                    << "\n"
                    << host.log();
                c.between();
                // Long enough for the host to hear of the change before the next send.
                phone.pumpUntil([] { return false; }, 1.5);
            }
            typeText(c.sends[i]);
            typedBefore += c.sends[i];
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

TEST_F(X11TypingTest, TwoThousandMixedCharactersArriveExactlyWhilePingsAreAnsweredAtOnce) {
    // The keyboard map of a Debian desktop, which leaves few keycodes free.
    ASSERT_EQ(std::system("setxkbmap -rules evdev -model pc105 -layout us"), 0);
    const std::string text = mixedText();
    ASSERT_GT(scalars(text).second, 2 * x.freeKeycodes());
    const auto keyboardMap = x.keyboardMap();
    ASSERT_NO_FATAL_FAILURE(connect());

    {
        Entry entry(environment, folder.filePath("entry").toStdString());
        std::optional<xcb_window_t> window;
        ASSERT_TRUE(phone.pumpUntil([&] { return (window = entry.window()).has_value(); }))
            << host.log();
        typeInto("GTK entry", *window, text, [&] { return entry.text(); });
    }
    {
        TestClient client(environment, folder.filePath("client").toStdString());
        std::optional<xcb_window_t> window;
        ASSERT_TRUE(phone.pumpUntil([&] { return (window = client.window()).has_value(); }))
            << host.log();
        typeInto("core-map client", *window, text, [&] { return client.text(); });
    }
    EXPECT_TRUE(phone.pumpUntil([&] { return x.keyboardMap() == keyboardMap; }, 30)) << host.log();
    EXPECT_EQ(std::system("setxkbmap -rules base -layout us"), 0);
}

TEST_F(X11TypingTest, AThousandMixedCharactersArriveExactlyInEveryToolkitWhileAnInputMethodRuns) {
    ASSERT_EQ(std::system("setxkbmap -rules evdev -model pc105 -layout us"), 0);
    const std::string text = leading(mixedText(), 1000);
    ASSERT_NO_FATAL_FAILURE(connect());
    for (const auto kind : {InputMethod::Kind::ibus, InputMethod::Kind::fcitx5}) {
        InputMethod method(kind, environment,
                           folder.filePath(kind == InputMethod::Kind::ibus ? "ibus" : "fcitx5"));
        SCOPED_TRACE(method.name());
        ASSERT_TRUE(phone.pumpUntil([&] { return method.ready(x); }, 20)) << method.said();
        {
            Xterm xterm(method.clients(),
                        folder.filePath(QString("xterm-") + method.name()).toStdString());
            std::optional<xcb_window_t> window;
            ASSERT_TRUE(phone.pumpUntil([&] { return (window = xterm.managed(x)).has_value(); }))
                << host.log();
            // Its input method answers each of xterm's keys through several programs, late on a
            // busy machine.
            ASSERT_NO_FATAL_FAILURE(typeInto(
                "xterm", *window, text, [&] { return xterm.text(); }, true, 60));
        }
        {
            Entry entry(method.clients(),
                        folder.filePath(QString("entry-") + method.name()).toStdString());
            std::optional<xcb_window_t> window;
            ASSERT_TRUE(phone.pumpUntil([&] { return (window = entry.window()).has_value(); }))
                << host.log();
            // fcitx5's GTK module can put a few keys out of order on a busy machine, as Qt's
            // modules can (below).
            ASSERT_NO_FATAL_FAILURE(typeInto(
                "GTK entry", *window, text, [&] { return entry.text(); },
                kind == InputMethod::Kind::ibus));
        }
        // Qt's window answers no ping of another program's. Its input-method modules can put a
        // few keys out of order on a busy machine: it says when it read a key, but nothing says
        // when the input method gave it back.
        {
            Entry entry(Entry::Toolkit::qt, method.clients(),
                        folder.filePath(QString("qt-") + method.name()).toStdString());
            std::optional<xcb_window_t> window;
            ASSERT_TRUE(phone.pumpUntil([&] { return (window = entry.window()).has_value(); }))
                << host.log();
            ASSERT_NO_FATAL_FAILURE(typeInto(
                "Qt window", *window, text, [&] { return entry.text(); }, false));
        }
    }
    EXPECT_EQ(std::system("setxkbmap -rules base -layout us"), 0);
}

TEST_F(X11TypingTest, NothingTheInputMethodWasHandedArrivesAfterTheSessionsEnd) {
    ASSERT_EQ(std::system("setxkbmap -rules evdev -model pc105 -layout us"), 0);
    ASSERT_NO_FATAL_FAILURE(connect());
    InputMethod method(InputMethod::Kind::ibus, environment, folder.filePath("ibus"));
    ASSERT_TRUE(phone.pumpUntil([&] { return method.ready(x); }, 20)) << method.said();
    Xterm xterm(method.clients(), folder.filePath("xterm").toStdString());
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(phone.pumpUntil([&] { return (window = xterm.managed(x)).has_value(); }))
        << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*window));
    const auto text = mixedText();
    sendAtOnce(text + text);
    ASSERT_TRUE(phone.pumpUntil([&] { return xterm.text().size() > 300; }, 30)) << host.log();
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: session ended")) << host.log();
    const auto typed = xterm.text();
    EXPECT_LT(typed.size(), 2 * text.size());
    // Long enough for anything the input method held to have come: the few characters it may
    // have had on their way at the end, at most (four bytes of UTF-8 each).
    e2e::waitUntil([] { return false; }, 1.5);
    EXPECT_LE(xterm.text().size(), typed.size() + 4 * X11TypingPace::ximCharactersAhead)
        << "arrived after the session's end";
    EXPECT_EQ(std::system("setxkbmap -rules base -layout us"), 0);
}

TEST_F(X11TypingTest, TextQueuedAtASessionsEndNeverReachesTheLockScreenAndTheUnlockIsTypedExactly) {
    Talker logind(QProcessEnvironment::systemEnvironment());
    logind.process.start(ORVANTA_FAKE_LOGIND, {});
    ASSERT_TRUE(e2e::waitUntil([&] { return logind.said("logind: ready") > 0; }, 10))
        << logind.heard << logind.process.readAllStandardError().toStdString();
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_TRUE(host.waitForLine("host: the session locks through logind")) << host.log();
    Xterm xterm(environment, folder.filePath("xterm").toStdString());
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(phone.pumpUntil([&] { return (window = xterm.managed(x)).has_value(); }))
        << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*window));

    // Eighty characters named with Shift: each a combination, with its moments between keys.
    for (int i = 0; i < 80; ++i)
        typeText(std::string(1, static_cast<char>('A' + i % 26)), {"shift"});
    ASSERT_TRUE(phone.pumpUntil([&] { return xterm.text().size() >= 3; })) << host.log();
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: session ended")) << host.log();
    EXPECT_TRUE(phone.pumpUntil(
        [&] { return !x.anyKeyDown() && (x.heldMask() & XCB_MOD_MASK_SHIFT) == 0; }, 0.5))
        << "held after the session's end";
    const auto typed = xterm.text();
    EXPECT_LT(typed.size(), 80u);

    // A locker takes the keyboard, as one started when the host asked logind to lock.
    constexpr auto password = "Quartz Vixen 58";
    Talker locker(bus.environment());
    locker.process.start(ORVANTA_X11_TEST_LOCKER, {"--password", password, "--logind"});
    ASSERT_TRUE(e2e::waitUntil([&] { return locker.said("grabbed") > 0; }, 10))
        << locker.process.readAllStandardError().toStdString();
    // Long enough for anything still on its way to have come.
    e2e::waitUntil([] { return false; }, 1.5);
    EXPECT_EQ(locker.said("character"), 0u) << "the session's text reached the lock screen";
    EXPECT_EQ(xterm.text(), typed);

    // The device comes back and unlocks.
    testdevice::SessionDevice again{"Phone", phone.signaling().identity()};
    current = &again;
    ASSERT_NO_FATAL_FAILURE(session(again));
    ASSERT_TRUE(again.pumpAlive([&] { return !again.macLocked().empty(); })) << host.log();
    ASSERT_TRUE(again.unlock(password));
    EXPECT_TRUE(again.pumpAlive([&] { return locker.said("unlocked") == 1; }, 10))
        << locker.heard << "\n"
        << host.log();
    EXPECT_EQ(locker.said("character"), std::string(password).size());
    EXPECT_EQ(locker.said("wrong"), 0u);
}

TEST_F(X11TypingTest, AStartAfterAHostKilledWhileTypingGivesBackWhatItLentBeforeTypingAgain) {
    // The keyboard map of a Debian desktop, which leaves few keycodes free.
    ASSERT_EQ(std::system("setxkbmap -rules evdev -model pc105 -layout us"), 0);
    const auto before = xkbMap();
    ASSERT_FALSE(before.empty());
    x.lockCapsLock(true);
    ASSERT_NO_FATAL_FAILURE(connect());
    {
        TestClient client(environment, folder.filePath("client").toStdString());
        std::optional<xcb_window_t> window;
        ASSERT_TRUE(phone.pumpUntil([&] { return (window = client.window()).has_value(); }));
        ASSERT_NO_FATAL_FAILURE(focus(*window));
        sendAtOnce(cyrillicGreekChinese(5000));
        // Killed part way, with keycodes lent and Caps Lock off for the text.
        ASSERT_TRUE(phone.pumpUntil([&] { return client.text().size() > 300; }, 30)) << host.log();
        host.kill();
    }
    ASSERT_NE(xkbMap(), before);
    ASSERT_FALSE(x.capsLockOn());

    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.start({"--ice-address", "127.0.0.1"}, 60)) << host.log();
    std::string now;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            now = xkbMap();
            return now == before && x.capsLockOn();
        },
        testing::scaled(4)))
        << "keyboard map as before: " << (now == before) << ", Caps Lock on: " << x.capsLockOn();
    EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count(),
              testing::scaled(4));

    // The next session's text arrives exactly.
    testdevice::SessionDevice again{"Phone", phone.signaling().identity()};
    current = &again;
    ASSERT_NO_FATAL_FAILURE(session(again));
    TestClient client(environment, folder.filePath("client-again").toStdString());
    std::optional<xcb_window_t> window;
    ASSERT_TRUE(again.pumpUntil([&] { return (window = client.window()).has_value(); }));
    ASSERT_NO_FATAL_FAILURE(typeInto("core-map client", *window, cyrillicGreekChinese(300),
                                     [&] { return client.text(); }));
    x.lockCapsLock(false);
    EXPECT_EQ(std::system("setxkbmap -rules base -layout us"), 0);
}

TEST_F(X11TypingTest, TextIsTypedAsIfNoModifierWereHeldOnThisComputersKeyboard) {
    LocalKeyboard local(x);
    if (!local.present())
        GTEST_SKIP() << "the X server has no keyboard of its own";
    // The keyboard map of a Debian desktop, which leaves few keycodes free.
    ASSERT_EQ(std::system("setxkbmap -rules evdev -model pc105 -layout us"), 0);
    ASSERT_NO_FATAL_FAILURE(connect());
    struct Held {
        const char* name;
        xcb_keycode_t keycode;
        std::uint16_t mask;
    };
    // Left Control, left Alt and left Shift on an evdev keyboard.
    const Held held[] = {{"Control", 37, XCB_MOD_MASK_CONTROL},
                         {"Alt", 64, XCB_MOD_MASK_1},
                         {"Shift", 50, XCB_MOD_MASK_SHIFT}};
    const auto typeWhileHeld = [&](xcb_window_t window, const std::string& text,
                                   const std::function<std::string()>& arrived) {
        std::string sent = arrived();
        for (const auto& key : held) {
            SCOPED_TRACE(key.name);
            local.hold(key.keycode, true);
            ASSERT_NE(x.heldMask() & key.mask, 0);
            ASSERT_NO_FATAL_FAILURE(focus(window));
            typeText(text);
            sent += text;
            EXPECT_TRUE(phone.pumpUntil([&] { return arrived().size() >= sent.size(); }))
                << arrived();
            EXPECT_EQ(arrived(), sent);
            // Held still once the text is typed, and let go with the key.
            EXPECT_TRUE(phone.pumpUntil([&] { return (x.heldMask() & key.mask) != 0; }));
            local.hold(key.keycode, false);
            EXPECT_EQ(x.heldMask() & key.mask, 0);
        }
    };
    {
        Xterm xterm(environment, folder.filePath("xterm").toStdString());
        std::optional<xcb_window_t> window;
        ASSERT_TRUE(phone.pumpUntil([&] { return (window = xterm.managed(x)).has_value(); }))
            << host.log();
        SCOPED_TRACE("xterm");
        typeWhileHeld(*window, "hello world 123 abc", [&] { return xterm.text(); });
    }
    {
        Entry entry(environment, folder.filePath("entry").toStdString());
        std::optional<xcb_window_t> window;
        ASSERT_TRUE(phone.pumpUntil([&] { return (window = entry.window()).has_value(); }));
        SCOPED_TRACE("GTK entry");
        // Many characters the map lacks, through keycodes lent while the key is held.
        typeWhileHeld(*window, leading(mixedText(), 300), [&] { return entry.text(); });
    }
    EXPECT_EQ(std::system("setxkbmap -rules base -layout us"), 0);
}

TEST_F(X11TypingTest, CommandShortcutsWorkAsControlAndCommandAloneIsSuper) {
    ASSERT_NO_FATAL_FAILURE(connect());
    constexpr std::int64_t command = 227;
    constexpr std::int64_t letterA = 4;
    {
        Entry entry(environment, folder.filePath("entry").toStdString());
        std::optional<xcb_window_t> window;
        ASSERT_TRUE(phone.pumpUntil([&] { return (window = entry.window()).has_value(); }))
            << host.log();
        ASSERT_NO_FATAL_FAILURE(focus(*window));
        typeText("hello");
        ASSERT_TRUE(phone.pumpUntil([&] { return entry.text() == "hello"; })) << entry.text();
        // Select all with the device's own keys, copy and paste as typed keys, the caret at the
        // end between them.
        ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{command, true}));
        pressKey(letterA);
        ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{command, false}));
        typeText("c", {"cmd"});
        ASSERT_TRUE(phone.send(ChannelMessage::Key{std::nullopt, "end", {}}));
        typeText("v", {"cmd"});
        EXPECT_TRUE(phone.pumpUntil([&] { return entry.text() == "hellohello"; }))
            << entry.text() << "\n"
            << host.log();
        phone.pumpFor(0.5);
        EXPECT_EQ(entry.text(), "hellohello");
    }
    Xev xev(environment, folder.filePath("xev").toStdString());
    std::optional<xcb_window_t> xevWindow;
    ASSERT_TRUE(phone.pumpUntil([&] { return (xevWindow = xev.window()).has_value(); }))
        << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*xevWindow));
    ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{command, true}));
    ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{command, false}));
    ASSERT_TRUE(phone.pumpUntil([&] { return xev.keys().size() >= 2; })) << host.log();
    std::vector<std::pair<bool, std::string>> keys;
    for (const auto& key : xev.keys())
        keys.emplace_back(key.press, key.keysym);
    EXPECT_EQ(keys,
              (std::vector<std::pair<bool, std::string>>{{true, "Super_L"}, {false, "Super_L"}}));
}

TEST_F(X11TypingTest, ANewStartLetsGoOfWhatAHostKilledOutrightHeld) {
    ASSERT_NO_FATAL_FAILURE(connect());
    Xev xev(environment, folder.filePath("xev").toStdString());
    std::optional<xcb_window_t> xevWindow;
    ASSERT_TRUE(phone.pumpUntil([&] { return (xevWindow = xev.window()).has_value(); }))
        << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*xevWindow));
    constexpr std::int64_t leftShift = 225;
    constexpr std::int64_t letterA = 4;
    ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{leftShift, true}));
    ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{letterA, true}));
    ASSERT_TRUE(phone.send(ChannelMessage::Pointer{"down", 0.5, 0.5}));
    constexpr std::uint16_t shift = XCB_MOD_MASK_SHIFT;
    constexpr std::uint16_t buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
    constexpr std::uint16_t shiftAndButton = shift | XCB_BUTTON_MASK_1;
    ASSERT_TRUE(phone.pumpUntil([&] {
        return (x.heldMask() & shiftAndButton) == shiftAndButton && xev.text().size() > 3;
    })) << host.log();
    host.kill();
    // X goes on holding them, repeating the key.
    EXPECT_EQ(x.heldMask() & shiftAndButton, shiftAndButton);

    ASSERT_TRUE(host.start({"--ice-address", "127.0.0.1"}, 60)) << host.log();
    ASSERT_TRUE(host.waitForLine("host: desktop: X11 on ")) << host.log();
    EXPECT_TRUE(phone.pumpUntil([&] {
        return (x.heldMask() & (shift | buttons)) == 0 && !x.anyKeyDown();
    })) << x.heldMask();
    const auto typed = xev.text();
    phone.pumpFor(1.5);
    EXPECT_EQ(xev.text(), typed) << "a key repeats";
}

TEST_F(X11TypingTest, ARouteGapLetsGoOfTheDevicesKeysAsItBegins) {
    ASSERT_NO_FATAL_FAILURE(connect());
    Xev xev(environment, folder.filePath("xev").toStdString());
    std::optional<xcb_window_t> xevWindow;
    ASSERT_TRUE(phone.pumpUntil([&] { return (xevWindow = xev.window()).has_value(); }))
        << host.log();
    ASSERT_NO_FATAL_FAILURE(focus(*xevWindow));
    constexpr std::int64_t letterA = 4;
    ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{letterA, true}));
    ASSERT_TRUE(phone.pumpUntil([&] { return x.anyKeyDown(); })) << host.log();
    // The route goes (the X server is reached through its socket still).
    const auto loopback = [](const char* state) {
        return QProcess::execute("ip", {"link", "set", "lo", state}) == 0;
    };
    ASSERT_TRUE(loopback("down"));
    EXPECT_TRUE(phone.pumpUntil([&] { return host.waitForLine("host: a gap on the route", 0); }, 8))
        << host.log();
    // Long before its allowance of several seconds is over.
    EXPECT_TRUE(phone.pumpUntil([&] { return !x.anyKeyDown(); }, 1.5)) << host.log();
    ASSERT_TRUE(loopback("up"));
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
