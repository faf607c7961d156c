#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "e2e/x11/PrivateSessionBus.h"
#include "e2e/x11/TestXClient.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaHostCore/covers/CoverSettings.h"
#include "OrvantaHostCore/covers/MonitorGamma.h"
#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaHostCore/history/SessionHistory.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "platform/x11/X11ColorTables.h"
#include "platform/x11/X11Connect.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <QImage>

#include <atspi/atspi.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef ORVANTA_X11_TEST_CLIENT
#error "ORVANTA_X11_TEST_CLIENT names the test's X client"
#endif
#ifndef ORVANTA_UI_SHOTS
#error "ORVANTA_UI_SHOTS names the folder for pictures of the screen"
#endif
#ifndef ORVANTA_X11_SESSION
#error "ORVANTA_X11_SESSION names tools/x11-session"
#endif

namespace orvanta {
namespace {

using e2e::HostProcess;
using e2e::PrivateSessionBus;
using testdevice::SessionDevice;

// The test's X server as any other client reads it, with what this test looks at besides.
struct SessionX : e2e::TestXClient {
    SessionX() {
        if (connection != nullptr)
            std::free(xcb_randr_query_version_reply(
                connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    }

    // The first monitor driven by an output: its name atom and that output's CRTC.
    std::pair<DisplayID, xcb_randr_crtc_t> outputMonitor() const {
        std::pair<DisplayID, xcb_randr_crtc_t> found{0, 0};
        auto* monitors = xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 1), nullptr);
        if (monitors == nullptr)
            return found;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors); it.rem != 0;
             xcb_randr_monitor_info_next(&it)) {
            if (xcb_randr_monitor_info_outputs_length(it.data) == 0)
                continue;
            auto* output = xcb_randr_get_output_info_reply(
                connection,
                xcb_randr_get_output_info(connection, xcb_randr_monitor_info_outputs(it.data)[0],
                                          XCB_CURRENT_TIME),
                nullptr);
            if (output != nullptr)
                found = {it.data->name, output->crtc};
            std::free(output);
            break;
        }
        std::free(monitors);
        return found;
    }

    // Every monitor, by its name atom and its pixels, as the server lists them.
    std::vector<std::array<std::int64_t, 5>> monitors() const {
        std::vector<std::array<std::int64_t, 5>> found;
        auto* reply = xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 0), nullptr);
        if (reply == nullptr)
            return found;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem != 0;
             xcb_randr_monitor_info_next(&it))
            found.push_back(
                {it.data->name, it.data->x, it.data->y, it.data->width, it.data->height});
        std::free(reply);
        return found;
    }

    // The window manager's windows, bottom to top.
    std::vector<xcb_window_t> stacking() const { return values(root, "_NET_CLIENT_LIST_STACKING"); }

    // The covers: the windows kept above the others on every desktop.
    std::vector<xcb_window_t> covers() const {
        std::vector<xcb_window_t> found;
        const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
        for (const auto window : stacking()) {
            const auto states = values(window, "_NET_WM_STATE");
            if (values(window, "_NET_WM_DESKTOP") == std::vector<std::uint32_t>{0xFFFFFFFFu} &&
                std::find(states.begin(), states.end(), above) != states.end())
                found.push_back(window);
        }
        return found;
    }

    std::vector<std::uint16_t> red(xcb_randr_crtc_t crtc) const {
        auto* reply = xcb_randr_get_crtc_gamma_reply(
            connection, xcb_randr_get_crtc_gamma(connection, crtc), nullptr);
        if (reply == nullptr)
            return {};
        const auto* values = xcb_randr_get_crtc_gamma_red(reply);
        std::vector<std::uint16_t> out(values, values + xcb_randr_get_crtc_gamma_red_length(reply));
        std::free(reply);
        return out;
    }

    void set(xcb_randr_crtc_t crtc, const std::vector<std::uint16_t>& levels) const {
        std::free(xcb_request_check(connection,
                                    xcb_randr_set_crtc_gamma_checked(
                                        connection, crtc, static_cast<std::uint16_t>(levels.size()),
                                        levels.data(), levels.data(), levels.data())));
    }

    // The root window's pixels in that rectangle, as the screen shows them.
    QImage picture(const Rect& area) const {
        auto* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(area.minX()),
                          std::int16_t(area.minY()), std::uint16_t(area.size.width),
                          std::uint16_t(area.size.height), ~0u),
            nullptr);
        if (reply == nullptr)
            return {};
        const QImage image(xcb_get_image_data(reply), int(area.size.width), int(area.size.height),
                           QImage::Format_RGB32);
        QImage copy = image.copy();
        std::free(reply);
        return copy;
    }

    xcb_window_t focus() const {
        auto* reply =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        const xcb_window_t found = reply != nullptr ? reply->focus : xcb_window_t(XCB_NONE);
        std::free(reply);
        return found;
    }

    // A key pressed and let go, as a keyboard on the X server sends it; answers once the server
    // has handled both.
    void type(xcb_keycode_t key) const {
        xcb_test_fake_input(connection, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_test_fake_input(connection, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, root, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
};

// How many objects of the app named so the accessibility bus names with that text; none when the
// bus cannot be reached.
std::optional<int> objectsNamed(const std::string& app, const std::string& text) {
    if (atspi_init() > 1)
        return std::nullopt;
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    const auto nameOf = [](AtspiAccessible* object) {
        GError* error = nullptr;
        gchar* name = atspi_accessible_get_name(object, &error);
        std::string out = name != nullptr ? name : "";
        g_free(name);
        if (error != nullptr)
            g_error_free(error);
        return out;
    };
    int count = 0;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    std::deque<AtspiAccessible*> queue;
    for (int i = 0; i < atspi_accessible_get_child_count(desktop, nullptr); ++i) {
        AtspiAccessible* one = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (one == nullptr)
            continue;
        atspi_accessible_set_cache_mask(one, ATSPI_CACHE_NONE);
        if (nameOf(one) == app)
            queue.push_back(one);
        else
            g_object_unref(one);
    }
    for (int read = 0; !queue.empty() && read < 5000; ++read) {
        AtspiAccessible* object = queue.front();
        queue.pop_front();
        if (nameOf(object) == text)
            ++count;
        for (int i = 0; i < atspi_accessible_get_child_count(object, nullptr); ++i)
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr))
                queue.push_back(child);
        g_object_unref(object);
    }
    for (auto* left : queue)
        g_object_unref(left);
    g_object_unref(desktop);
    return count;
}

ClientScreen phoneScreen() {
    return ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt};
}

// The real host on the test's X server (Xorg with the dummy driver, tools/x11-session), in the
// test's private network, with a session bus of its own and one paired device.
class X11SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        const char* server = std::getenv("ORVANTA_X11_SERVER");
        if (server == nullptr || std::string(server) != "xorg")
            GTEST_SKIP() << "needs Xorg with the dummy driver (tools/x11-session)";
        ASSERT_FALSE(bus.address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone.signaling()});
    }

    void start() {
        // A sanitized host on a busy machine may take a while to listen.
        ASSERT_TRUE(host.start({"--ice-address", "127.0.0.1"}, 60)) << host.log();
        ASSERT_TRUE(host.waitForLine("host: desktop: X11 on ")) << host.log();
    }

    // Hello, offer, answer with the phone's screen: the channels open and the covers go up.
    void connect() {
        ASSERT_TRUE(phone.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(phone.signaling().readChallenge()) << host.log();
        phone.signaling().sendHello(identity->key()->publicKey().x963Representation(), {});
        ASSERT_TRUE(phone.readOffer(identity->key()->publicKey())) << host.log();
        phone.answer(phoneScreen());
        ASSERT_TRUE(phone.pumpUntil([&] { return phone.answerer().openLabels().size() == 4; }))
            << host.log();
        ASSERT_TRUE(lineWhilePumping("host: covered monitor(s) [")) << host.log();
    }

    bool lineWhilePumping(const std::string& fragment, double seconds = 10) {
        return phone.pumpUntil([&] { return host.waitForLine(fragment, 0.05); }, seconds);
    }

    std::size_t count(const std::string& fragment) {
        const auto lines = host.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(fragment) != std::string::npos;
            }));
    }

    PrivateSessionBus bus;
    HostProcess host;
    std::optional<DeviceIdentity> identity;
    SessionDevice phone{"Phone"};
};

TEST_F(X11SessionTest, TheScreensaverLocksAtTheSessionsEndAndItsStateIsFollowed) {
    ASSERT_TRUE(bus.startScreensaver());
    start();
    EXPECT_TRUE(host.waitForLine("host: the session locks through the screensaver")) << host.log();
    connect();

    // Locked and unlocked by its owner during the session: the device hears both.
    ASSERT_TRUE(bus.setActive(true));
    ASSERT_TRUE(lineWhilePumping("host: the Mac's screen locked (session live: true)"))
        << host.log();
    ASSERT_TRUE(bus.setActive(false));
    ASSERT_TRUE(lineWhilePumping("host: the Mac's screen unlocked (session live: true)"))
        << host.log();
    // After the state it had when the channel opened.
    ASSERT_TRUE(phone.pumpUntil([&] { return phone.macLocked().size() == 3; })) << host.log();
    EXPECT_EQ(phone.macLocked(), (std::vector<bool>{false, true, false}));

    // The end asks the screensaver to lock; the covers stay until it says it did.
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    ASSERT_TRUE(e2e::waitUntil([&] { return bus.said("screensaver: Lock") == 1; }, 5))
        << host.log();
    EXPECT_EQ(count("host: uncovered monitor(s)"), 0u) << host.log();
    ASSERT_TRUE(bus.setActive(true));
    EXPECT_TRUE(host.waitForLine("host: the Mac's screen locked (session live: false)", 10))
        << host.log();
    EXPECT_TRUE(host.waitForLine("host: uncovered monitor(s) [", 10)) << host.log();
    EXPECT_EQ(count("host: the lock screen didn't show"), 0u) << host.log();
}

// A lock nothing could be asked for is no lock: nothing waits for an unlock that never comes, so
// the covers come down at once instead of staying up for good.
TEST_F(X11SessionTest, WithNothingToLockTheCoversComeDownAtOnce) {
    start();
    EXPECT_TRUE(host.waitForLine("host: the session locks through nothing")) << host.log();
    connect();

    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    EXPECT_TRUE(host.waitForLine("host: can't lock the Mac — ")) << host.log();
    EXPECT_TRUE(host.waitForLine("host: this computer can't be locked — nothing waits for an "
                                 "unlock; owed windows go home now"))
        << host.log();
    EXPECT_TRUE(host.waitForLine("host: uncovered monitor(s) [", 20)) << host.log();
    EXPECT_EQ(count("host: the lock screen didn't show"), 0u) << host.log();
    EXPECT_EQ(count("host: the Mac's screen locked"), 0u) << host.log();
}

TEST_F(X11SessionTest, AMonitorLeftDarkByAKilledHostIsLitAtTheNextStart) {
    SessionX randr;
    const auto [monitor, crtc] = randr.outputMonitor();
    ASSERT_NE(crtc, 0u);
    // The monitor wears a ramp of its own, not the identity.
    const std::size_t entries = randr.red(crtc).size();
    ASSERT_GT(entries, 1u);
    std::vector<std::uint16_t> own;
    for (std::size_t i = 0; i < entries; ++i)
        own.push_back(static_cast<std::uint16_t>(
            std::lround(std::pow(double(i) / double(entries - 1), 0.8) * 0.97 * 65535.0)));
    randr.set(crtc, own);

    // A host darkens it for a window's move and dies there.
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        MonitorGamma gamma(X11ColorTables::open(""), host.dataFolder() / MonitorGamma::fileName);
        if (gamma.blank(monitor))
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(randr.red(crtc), std::vector<std::uint16_t>(entries, 0));

    start();
    EXPECT_TRUE(host.waitForLine("host: 1 monitor(s) back from dark (an earlier run left them so)"))
        << host.log();
    EXPECT_EQ(randr.red(crtc), own);
    EXPECT_FALSE(std::filesystem::exists(host.dataFolder() / MonitorGamma::fileName));
}

// Started again by hand while autostart's copy serves a device, or from another account's home
// naming the same data folder: the second copy goes with its line, and the session it found
// never notices.
TEST_F(X11SessionTest, ASecondCopyLeavesTheRunningSessionAsItFoundIt) {
    start();
    connect();
    const auto record = host.dataFolder() / "x11-changes.json";
    ASSERT_TRUE(phone.pumpAlive(
        [&] {
            const auto text = e2e::fileText(record);
            return phone.answerer().decodedFrames() > 0 && text &&
                   text->find("\"monitors\":[{") != std::string::npos;
        },
        20))
        << host.log();
    SessionX x;
    const auto monitors = x.monitors();
    const auto recorded = e2e::fileText(record);

    const auto root = host.dataFolder().parent_path().parent_path();
    const auto otherHome = root / "other-home";
    std::filesystem::create_directories(otherHome);
    struct Start {
        const char* name;
        QStringList arguments;
        std::function<void(QProcessEnvironment&)> adjust;
        std::filesystem::path log;
    } starts[] = {
        // The first copy's own settings and log, its data folder found where it usually is.
        {"the same home",
         {},
         [&](QProcessEnvironment& environment) {
             environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
             environment.insert("XDG_CONFIG_HOME",
                                QString::fromStdString((root / "config").string()));
             environment.insert("XDG_STATE_HOME",
                                QString::fromStdString((root / "state").string()));
         },
         host.logFile()},
        {"another home",
         {"--data-folder", QString::fromStdString(host.dataFolder().string())},
         [&](QProcessEnvironment& environment) {
             for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
                 environment.remove(name);
             environment.insert("HOME", QString::fromStdString(otherHome.string()));
         },
         otherHome / ".local" / "state" / "Orvanta Host" / "Orvanta Host.log"},
    };
    for (const auto& second : starts) {
        const int framesBefore = phone.answerer().decodedFrames();
        QProcess copy;
        auto environment = QProcessEnvironment::systemEnvironment();
        second.adjust(environment);
        copy.setProcessEnvironment(environment);
        copy.start(ORVANTA_HOST_PROGRAM, second.arguments);
        ASSERT_TRUE(phone.pumpAlive([&] { return copy.state() == QProcess::NotRunning; }, 30))
            << second.name << "\n"
            << host.log();
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit) << second.name;
        EXPECT_EQ(copy.exitCode(), 0) << second.name;
        // Said where it was started, after asking the first to show itself; the log is the
        // first copy's, and the second writes nothing there, nor a log of its own.
        const auto said = copy.readAllStandardError().toStdString();
        EXPECT_NE(said.find("orvanta-host: another Orvanta Host is running"), std::string::npos)
            << second.name << "\n"
            << said;
        const auto logged = e2e::fileText(second.log);
        if (second.log != host.logFile())
            EXPECT_FALSE(logged) << second.name;
        else
            EXPECT_EQ(count("host-app: started 2"), 1u) << second.name; // "started <date>"

        // The session goes on as it was: its picture keeps coming, over the same displays.
        EXPECT_TRUE(phone.pumpAlive(
            [&] { return phone.answerer().decodedFrames() > framesBefore + 10; }, 20))
            << second.name << "\n"
            << host.log();
        EXPECT_EQ(x.monitors(), monitors) << second.name;
        EXPECT_EQ(e2e::fileText(record), recorded) << second.name;
        EXPECT_TRUE(host.running()) << second.name;
    }
    EXPECT_EQ(count("host: ending the session"), 0u) << host.log();
    EXPECT_EQ(count("host: session ended"), 0u) << host.log();
    EXPECT_EQ(count("x11: a virtual display left by an earlier run removed"), 0u) << host.log();
}

TEST_F(X11SessionTest, ACoverGoesOnEachMonitorAboveTheOtherWindowsUntilTheSessionsEnd) {
    // The X server is shared with the tests that run after this one in the same process: it gets
    // its one monitor back however this test ends.
    struct OneMonitorAgain {
        ~OneMonitorAgain() {
            [[maybe_unused]] const int status =
                std::system("xrandr --output DUMMY1 --off --output DUMMY15 --off --fb 1920x1080");
        }
    } putBack;
    // Two monitors side by side, on two of the dummy driver's outputs. The virtual display comes
    // at the right of both.
    ASSERT_EQ(std::system("xrandr --addmode DUMMY1 1920x1080 && "
                          "xrandr --output DUMMY1 --mode 1920x1080 --right-of DUMMY0"),
              0);
    ASSERT_TRUE(bus.startScreensaver(0.5));
    // The covers' texts are read back from the accessibility bus.
    ASSERT_TRUE(bus.startAccessibilityBus());
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    // Another app's window on the second monitor.
    QProcess client;
    client.setProcessEnvironment(bus.environment());
    client.start(ORVANTA_TEXT_CLIENT, {"--title", "Notes", "--geometry", "600x300+2400+300"});
    std::string shown;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            shown += client.readAllStandardOutput().toStdString();
            return shown.find('\n') != std::string::npos;
        },
        10));
    const auto clientWindow =
        static_cast<xcb_window_t>(std::stoul(shown.substr(shown.find("shown ") + 6)));

    // The owner's message, as the cover message window keeps it.
    IniSettings(host.dataFolder().parent_path().parent_path() / "config" / "Orvanta Host" /
                "settings.ini")
        .setText(CoverSettings::messageKey, "Back at 3 pm");
    SessionX x;
    start();
    connect();
    std::vector<xcb_window_t> covers;
    ASSERT_TRUE(phone.pumpUntil([&] {
        covers = x.covers();
        return covers.size() == 2;
    })) << host.log();
    std::vector<Rect> frames;
    for (const auto cover : covers)
        frames.push_back(x.frame(cover));
    std::sort(frames.begin(), frames.end(),
              [](const Rect& a, const Rect& b) { return a.minX() < b.minX(); });
    EXPECT_EQ(frames[0], (Rect{{0, 0}, {1920, 1080}}));
    EXPECT_EQ(frames[1], (Rect{{1920, 0}, {1920, 1080}}));
    // Out of the task bar and the pager.
    for (const auto cover : covers) {
        const auto states = x.values(cover, "_NET_WM_STATE");
        for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            EXPECT_NE(std::find(states.begin(), states.end(), x.atom(state)), states.end())
                << state;
    }
    // Above the client's window, which the window manager raised when it came.
    const auto stack = x.stacking();
    const auto under = std::find(stack.begin(), stack.end(), clientWindow);
    ASSERT_NE(under, stack.end());
    for (const auto cover : covers)
        EXPECT_GT(std::find(stack.begin(), stack.end(), cover), under);
    EXPECT_EQ(objectsNamed("orvanta-host", "Back at 3 pm"), 2);
    EXPECT_EQ(objectsNamed("orvanta-host", "This computer is in use from Phone."), 2);

    // A monitor plugged in during the session is covered too.
    ASSERT_EQ(std::system("xrandr --addmode DUMMY15 1920x1080 && "
                          "xrandr --output DUMMY15 --mode 1920x1080 --pos 0x1080"),
              0);
    ASSERT_TRUE(phone.pumpUntil([&] { return x.covers().size() == 3; })) << host.log();
    frames.clear();
    for (const auto cover : x.covers())
        frames.push_back(x.frame(cover));
    EXPECT_NE(std::find(frames.begin(), frames.end(), Rect{{0, 1080}, {1920, 1080}}), frames.end());

    // The session's end locks, and the lock takes them down.
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    EXPECT_TRUE(host.waitForLine("host: uncovered monitor(s) [", 10)) << host.log();
    EXPECT_TRUE(e2e::waitUntil([&] { return x.covers().empty(); }, 5)) << host.log();
    client.terminate();
    client.waitForFinished(2000);
}

TEST_F(X11SessionTest, ACoverStaysAboveAFullScreenWindowPutBackAfterTheSessionAndTakesItsKeys) {
    SessionX x;
    start();
    connect();
    ASSERT_TRUE(phone.pumpAlive([&] {
        return host.waitForLine("host: the pointer onto the device's display (the session began)",
                                0.05);
    })) << host.log();
    // Bright orange all over a monitor, opened during the session: it goes to the device.
    QProcess client;
    client.start(ORVANTA_X11_TEST_CLIENT,
                 {"--title", "Slides", "--class", "Slides", "--colour", "ff8000", "--fullscreen",
                  "--geometry", "640x480+200+200"});
    std::string said;
    const auto heard = [&](const std::string& fragment) {
        said += client.readAllStandardOutput().toStdString();
        return said.find(fragment) != std::string::npos;
    };
    ASSERT_TRUE(phone.pumpAlive([&] { return heard("managed "); })) << host.log();
    const auto window =
        static_cast<xcb_window_t>(std::stoul(said.substr(said.find("managed ") + 8), nullptr, 16));
    ASSERT_TRUE(phone.pumpAlive(
        [&] {
            return host.waitForLine("host: Slides's full-screen window to the device's display (",
                                    0.05);
        },
        20))
        << host.log();

    // After the session it comes back full screen and active, while the covers wait for a lock
    // screen that never shows.
    const Rect monitor{{0, 0}, {1920, 1080}};
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    ASSERT_TRUE(e2e::waitUntil([&] { return x.frame(window) == monitor; }, 20)) << host.log();
    std::vector<xcb_window_t> covers;
    // The cover on that monitor has the keyboard, and is stacked above the window.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            covers = x.covers();
            const auto stack = x.stacking();
            const auto at = [&](xcb_window_t w) {
                return std::find(stack.begin(), stack.end(), w);
            };
            return covers.size() == 1 && x.focus() == covers.front() &&
                   at(covers.front()) > at(window);
        },
        10))
        << host.log();
    EXPECT_EQ(x.frame(covers.front()), monitor);
    EXPECT_EQ(count("host: uncovered monitor(s)"), 0u) << host.log();

    // What the monitor shows is the cover: dark, with none of the window's orange. A cover mapped
    // above the window shows what was there until it has painted, which a busy machine delays.
    QImage shown;
    std::size_t orange = 0, dark = 0, all = 0;
    const auto look = [&] {
        shown = x.picture(monitor);
        orange = dark = all = 0;
        for (int py = 0; py < shown.height(); py += 4)
            for (int px = 0; px < shown.width(); px += 4) {
                const QRgb pixel = shown.pixel(px, py);
                ++all;
                orange += qRed(pixel) > 200 && qGreen(pixel) > 96 && qGreen(pixel) < 160 &&
                          qBlue(pixel) < 64;
                dark += qRed(pixel) < 48 && qGreen(pixel) < 48 && qBlue(pixel) < 48;
            }
        return !shown.isNull() && orange == 0 && dark > all * 9 / 10;
    };
    const bool painted = e2e::waitUntil(look, 10);
    ASSERT_FALSE(shown.isNull());
    std::filesystem::create_directories(ORVANTA_UI_SHOTS);
    shown.save(QString::fromUtf8(ORVANTA_UI_SHOTS "/cover-over-full-screen.png"));
    EXPECT_TRUE(painted) << "orange " << orange << ", dark " << dark << " of " << all;

    // A key typed on the X server goes to the cover, not to the window.
    constexpr xcb_keycode_t letterA = 38;
    x.type(letterA);
    phone.pumpUntil([&] { return heard("text ") || heard("key "); }, 1);
    EXPECT_FALSE(heard("text ") || heard("key ")) << said;
    client.kill();
    client.waitForFinished(2000);
}

TEST_F(X11SessionTest, ATabIntoAFieldOpensTheDevicesKeyboard) {
    // A field with the keyboard focus in an app that tells the accessibility bus its objects.
    ASSERT_TRUE(bus.startAccessibilityBus());
    QProcess client;
    auto environment = bus.environment();
    environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    client.setProcessEnvironment(environment);
    client.start(ORVANTA_TEXT_CLIENT, {"--title", "Notes", "--geometry", "400x120+200+150"});
    ASSERT_TRUE(e2e::waitUntil([&] { return client.canReadLine(); }, 10));

    start();
    connect();
    ASSERT_TRUE(phone.send(ChannelMessage::Key{std::nullopt, "tab", {}}));
    ASSERT_TRUE(lineWhilePumping("host: focus after a key → AXTextField (keyboard: text)"))
        << host.log();
    ASSERT_TRUE(phone.pumpUntil([&] {
        for (const auto& message : phone.frames())
            if (const auto* focus = message.as<ChannelMessage::TextFocus>())
                return focus->active && focus->kind == TextFieldKind::text && !focus->multiline;
        return false;
    })) << host.log();
    client.terminate();
    client.waitForFinished(2000);
}

// An X server of the test's own, for a test that takes its server away, so that the tests after
// it in the same run keep the one they share: tools/x11-session around a command that says which
// display and server it got and waits.
class OwnXServer {
public:
    OwnXServer() {
        process_.start(ORVANTA_X11_SESSION,
                       {"sh", "-c", "echo \"$DISPLAY $ORVANTA_X11_SERVER_PID\"; exec sleep 3600"});
        if (!e2e::waitUntil([&] { return process_.canReadLine(); }, 30))
            return;
        std::istringstream said(process_.readLine().toStdString());
        said >> display_ >> pid_;
    }
    ~OwnXServer() {
        process_.terminate();
        process_.waitForFinished(10000);
    }

    // Empty when no X server started.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    QProcess process_;
    std::string display_;
    pid_t pid_ = 0;
};

TEST_F(X11SessionTest, AnXServerGoneMidSessionEndsItAsALostCaptureAndThenTheHost) {
    OwnXServer server;
    if (server.display().empty() || server.pid() <= 0)
        GTEST_SKIP() << "no X server of the test's own started (tools/x11-session)";
    // The host is started on it; this process keeps the shared one.
    const std::string shared = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ASSERT_TRUE(bus.startScreensaver(0.5));
    start();
    ::setenv("DISPLAY", shared.c_str(), 1);
    connect();
    ASSERT_TRUE(lineWhilePumping("host: the pointer onto the device's display (the session began)"))
        << host.log();

    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    // The device hears the end, signed, with the reason a lost capture gives.
    std::optional<SignalMessage::Bye> bye;
    ASSERT_TRUE(phone.pumpUntil(
        [&] {
            for (const auto& message : phone.heard())
                if (const auto* said = message.as<SignalMessage::Bye>())
                    bye = *said;
            return bye.has_value();
        },
        20))
        << host.log();
    EXPECT_EQ(bye->reason, "capture");
    EXPECT_TRUE(phone.signaling().verifyBye(identity->key()->publicKey(), *bye));

    // Then the host goes, saying why, with the session's entry closed.
    EXPECT_EQ(host.exitCode(30), 1) << host.log();
    EXPECT_TRUE(host.waitForLine("host: Orvanta Host quits — the X server went away", 1))
        << host.log();
    EXPECT_EQ(count("The X11 connection broke"), 0u) << host.log();
    const auto history = SessionHistory::load(host.dataFolder() / "session-history.json",
                                              std::chrono::system_clock::now());
    ASSERT_EQ(history.entries.size(), 1u) << host.log();
    EXPECT_TRUE(history.entries.front().ended);
    EXPECT_EQ(history.entries.front().end, SessionHistory::End::failed);
}

TEST_F(X11SessionTest, LogindLocksTheSessionWhereItRunsAndItsLockedHintIsFollowed) {
    // logind on the test's system bus, whose session's locker sets LockedHint half a second after
    // a LockSession; a screensaver runs too, and logind comes first.
    QProcess logind;
    logind.start(ORVANTA_FAKE_LOGIND, {"--locks-after", "0.5"});
    std::string said;
    const auto heard = [&](const std::string& fragment) {
        said += logind.readAllStandardOutput().toStdString();
        return said.find(fragment) != std::string::npos;
    };
    ASSERT_TRUE(e2e::waitUntil([&] { return heard("logind: ready"); }, 5));
    ASSERT_TRUE(bus.startScreensaver());
    start();
    EXPECT_TRUE(host.waitForLine("host: the session locks through logind (session c1)"))
        << host.log();
    connect();

    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    ASSERT_TRUE(e2e::waitUntil([&] { return heard("logind: LockSession c1"); }, 5)) << host.log();
    EXPECT_TRUE(host.waitForLine("host: the Mac's screen locked (session live: false)", 10))
        << host.log();
    EXPECT_TRUE(host.waitForLine("host: uncovered monitor(s) [", 10)) << host.log();
    EXPECT_EQ(bus.said("screensaver: Lock"), 0);
    logind.terminate();
    logind.waitForFinished(2000);
}

} // namespace
} // namespace orvanta
