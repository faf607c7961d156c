#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "e2e/x11/PrivateSessionBus.h"
#include "e2e/x11/TestXClient.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaKit/wire/ChannelMessage.h"
#include "platform/x11/X11Connect.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <xcb/xcb.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef ORVANTA_X11_TEST_CLIENT
#error "ORVANTA_X11_TEST_CLIENT names the test's X client"
#endif
#ifndef ORVANTA_GTK_FORM
#error "ORVANTA_GTK_FORM names the test's GTK app"
#endif

namespace orvanta {
namespace {

using Entry = WindowList::Entry;
using Place = WindowList::Place;

// The test's X server as any other client reads it, with what this test looks at besides.
struct WindowsX : e2e::TestXClient {
    // The root window's size: the framebuffer's.
    Size screen() const {
        const auto geometry =
            own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
        return geometry ? Size{double(geometry->width), double(geometry->height)} : Size{};
    }
};

bool inside(const Rect& inner, const Rect& outer) {
    return inner.size.width > 0 && inner.minX() >= outer.minX() && inner.minY() >= outer.minY() &&
           inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

// One run of the test's X client (tools/x11-test-client): an app with one or two windows.
class TestApp {
public:
    explicit TestApp(const QStringList& arguments) {
        process_.start(ORVANTA_X11_TEST_CLIENT, arguments);
        process_.waitForStarted(5000);
    }
    ~TestApp() {
        process_.kill();
        process_.waitForFinished(2000);
    }

    Pid pid() const { return static_cast<Pid>(process_.processId()); }

    // Its windows the window manager took, in the order they were taken, once `count` were.
    std::vector<xcb_window_t> managed(std::size_t count) {
        e2e::waitUntil(
            [&] {
                said_ += process_.readAllStandardOutput().toStdString();
                return windows().size() >= count;
            },
            10);
        return windows();
    }

private:
    std::vector<xcb_window_t> windows() const {
        std::vector<xcb_window_t> found;
        static const std::regex managedLine("managed ([0-9a-f]+)");
        for (auto it = std::sregex_iterator(said_.begin(), said_.end(), managedLine);
             it != std::sregex_iterator(); ++it)
            found.push_back(static_cast<xcb_window_t>(std::stoul((*it)[1], nullptr, 16)));
        return found;
    }

    QProcess process_;
    std::string said_;
};

// A GTK 3 app (tools/orvanta-gtk-form) on the test's accessibility bus: one window whose text
// entry has the keyboard focus.
class GtkForm {
public:
    explicit GtkForm(const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.start(ORVANTA_GTK_FORM, {"--title", "Form", "--geometry", "480x200+300+200"});
        process_.waitForStarted(5000);
    }
    ~GtkForm() {
        resume();
        process_.kill();
        process_.waitForFinished(2000);
    }

    // Whether it said it is shown; its window and where the entry lies inside it then.
    bool shown() {
        static const std::regex line("gtk-form: shown (\\d+) entry (\\d+) (\\d+) (\\d+) (\\d+)");
        process_.waitForReadyRead(50);
        said_ += process_.readAllStandardOutput().toStdString();
        std::smatch match;
        if (!std::regex_search(said_, match, line))
            return false;
        window = static_cast<xcb_window_t>(std::stoul(match[1]));
        entry = Rect{{std::stod(match[2]), std::stod(match[3])},
                     {std::stod(match[4]), std::stod(match[5])}};
        return true;
    }

    // The app stops answering anyone, its accessibility bus included, as a hung app does.
    void stop() { stopped_ = ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP) == 0; }
    void resume() {
        if (stopped_)
            ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
        stopped_ = false;
    }

    xcb_window_t window = 0;
    Rect entry;

private:
    QProcess process_;
    std::string said_;
    bool stopped_ = false;
};

// The real host on the test's X server (Xorg with the dummy driver and openbox,
// tools/x11-session --wm), in the test's private network, with a session bus of its own whose
// screensaver locks at a session's end (unless the test has no lock service), and one paired
// phone.
class X11WindowsSessionTest : public ::testing::Test {
protected:
    static constexpr const char* virtualName = "Orvanta Virtual Display";

    explicit X11WindowsSessionTest(bool lockService = true) : lockService_(lockService) {}

    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        const char* server = std::getenv("ORVANTA_X11_SERVER");
        if (server == nullptr || std::string(server) != "xorg")
            GTEST_SKIP() << "needs Xorg with the dummy driver (tools/x11-session)";
        if (!x.value(x.root, "_NET_SUPPORTING_WM_CHECK"))
            GTEST_SKIP() << "needs a window manager (tools/x11-session --wm)";
        ASSERT_FALSE(bus.address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        if (lockService_) {
            ASSERT_TRUE(bus.startScreensaver(0.5));
        }
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone.signaling()});
    }

    void start() {
        // A sanitized host on a busy machine takes its time to start.
        ASSERT_TRUE(host.start({"--ice-address", "127.0.0.1"}, 60)) << host.log();
        ASSERT_TRUE(host.waitForLine("host: X11: windows, apps and desktops as Openbox tells them"))
            << host.log();
    }

    // Hello, offer, answer with the phone's screen: the channels open, the covers go up and the
    // virtual display is there.
    void connect() {
        ASSERT_TRUE(phone.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(phone.signaling().readChallenge()) << host.log();
        phone.signaling().sendHello(identity->key()->publicKey().x963Representation(), {});
        ASSERT_TRUE(phone.readOffer(identity->key()->publicKey())) << host.log();
        phone.answer(ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(phone.pumpUntil([&] { return phone.answerer().openLabels().size() == 4; }))
            << host.log();
        ASSERT_TRUE(lineWhilePumping("host: covered monitor(s) [")) << host.log();
        ASSERT_TRUE(phone.pumpUntil([&] { return WindowsX::monitor(virtualName).has_value(); }))
            << host.log();
        device = *WindowsX::monitor(virtualName);
    }

    // The covers' watch over new windows starts a moment after the covers go up, once the
    // window in use was looked for.
    void settle() {
        ASSERT_TRUE(
            lineWhilePumping("host: the pointer onto the device's display (the session began)"))
            << host.log();
        phone.pumpUntil([] { return false; }, 1);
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

    // The apps the device is told of when it asks: process id to names.
    std::map<std::int64_t, std::vector<std::string>> apps() {
        const auto before = phone.frames().size();
        EXPECT_TRUE(phone.send(ChannelMessage::AppsRequest{}));
        std::map<std::int64_t, std::vector<std::string>> found;
        EXPECT_TRUE(phone.pumpUntil([&] {
            found.clear();
            const auto entries = received<ChannelMessage::App>(before);
            for (const auto& entry : entries)
                if (entry.pid)
                    found[*entry.pid].push_back(entry.name.value_or(""));
            return !entries.empty() && entries.size() == std::size_t(entries.front().count);
        })) << host.log();
        return found;
    }

    // The window list the device is told of when it asks.
    std::vector<Entry> windowList() {
        const auto before = phone.frames().size();
        EXPECT_TRUE(phone.send(ChannelMessage::WindowsRequest{}));
        EXPECT_TRUE(phone.pumpUntil([&] {
            return !received<ChannelMessage::Windows>(before).empty();
        })) << host.log();
        const auto lists = received<ChannelMessage::Windows>(before);
        return lists.empty() ? std::vector<Entry>{} : lists.front().list;
    }

    template <typename Message> std::vector<Message> received(std::size_t from) const {
        std::vector<Message> found;
        const auto messages = phone.frames();
        for (std::size_t i = from; i < messages.size(); ++i)
            if (const auto* one = messages[i].template as<Message>())
                found.push_back(*one);
        return found;
    }

    WindowsX x;
    e2e::PrivateSessionBus bus;
    e2e::HostProcess host;
    std::optional<DeviceIdentity> identity;
    testdevice::SessionDevice phone{"Phone"};
    Rect device;

private:
    bool lockService_;
};

TEST_F(X11WindowsSessionTest,
       AWindowOpenedOnACoveredMonitorGoesToTheDevicesDisplayAndBackAfterwards) {
    start();
    connect();
    settle();

    TestApp app({"--title", "Notes", "--class", "Notes", "--geometry", "500x300+300+200"});
    const auto windows = app.managed(1);
    ASSERT_EQ(windows.size(), 1u);
    // As a new app's, or as the app that came forward: whichever notice is looked at first.
    ASSERT_TRUE(lineWhilePumping("host: Notes's window to the device's display (")) << host.log();
    ASSERT_TRUE(phone.pumpUntil([&] { return inside(x.frame(windows[0]), device); })) << host.log();

    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    // Home where openbox first put it: inside the monitor, where it asked to be.
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const auto frame = x.frame(windows[0]);
            return frame.size == Size{500, 300} && frame.minX() >= 300 && frame.minX() < 320 &&
                   frame.minY() >= 200 && frame.minY() < 240;
        },
        10))
        << x.frame(windows[0]).origin.x << "," << x.frame(windows[0]).origin.y << "\n"
        << host.log();
    // Told of as opened and as its app come forward, it was taken once.
    EXPECT_EQ(count("host: Notes's window to the device's display ("), 1u) << host.log();
}

TEST_F(X11WindowsSessionTest,
       AFullScreenWindowOpenedMidSessionFillsTheDevicesDisplayAndGoesBackFull) {
    start();
    connect();
    settle();
    const Rect monitor{{0, 0}, {1920, 1080}};
    const auto fullScreen = [&](xcb_window_t window) {
        const auto states = x.values(window, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), x.atom("_NET_WM_STATE_FULLSCREEN")) !=
               states.end();
    };

    TestApp app({"--title", "Slides", "--class", "Slides", "--fullscreen", "--geometry",
                 "640x480+200+200"});
    const auto windows = app.managed(1);
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(phone.pumpUntil(
        [&] { return fullScreen(windows[0]) && x.frame(windows[0]) == device; }, 20))
        << x.frame(windows[0]).origin.x << "," << x.frame(windows[0]).origin.y << " "
        << x.frame(windows[0]).size.width << "x" << x.frame(windows[0]).size.height << "\n"
        << host.log();

    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return fullScreen(windows[0]) && x.frame(windows[0]) == monitor; }, 20))
        << host.log();
}

TEST_F(X11WindowsSessionTest, AppsWithoutAProcessOrWithANameNotInUtf8ReachTheDevice) {
    // A client that names no process on its windows, and one whose process name is the bytes
    // ff fe 41, with no window class to name it otherwise.
    TestApp remote(
        {"--title", "Remote", "--class", "XEyes", "--no-pid", "--geometry", "400x300+100+100"});
    TestApp odd({"--title", "Odd", "--no-class", "--process-name", "fffe41", "--geometry",
                 "400x300+700+100"});
    ASSERT_EQ(remote.managed(1).size(), 1u);
    ASSERT_EQ(odd.managed(1).size(), 1u);
    start();
    connect();
    ASSERT_TRUE(lineWhilePumping("host: windows in place — the picture goes on")) << host.log();

    const std::string oddName = "\uFFFD\uFFFD"
                                "A";
    const auto listed = apps();
    EXPECT_EQ(listed.at(odd.pid()), std::vector<std::string>{oddName}) << host.log();
    const auto eyes = std::find_if(listed.begin(), listed.end(), [](const auto& app) {
        return app.second == std::vector<std::string>{"XEyes"};
    });
    ASSERT_NE(eyes, listed.end()) << host.log();

    std::map<std::string, Entry> byName;
    for (const auto& entry : windowList())
        byName[entry.name] = entry;
    ASSERT_TRUE(byName.contains("Remote")) << host.log();
    ASSERT_TRUE(byName.contains("Odd")) << host.log();
    EXPECT_EQ(byName["Remote"].pid, eyes->first);
    EXPECT_EQ(byName["Remote"].app, "XEyes");
    EXPECT_EQ(byName["Odd"].pid, odd.pid());
    EXPECT_EQ(byName["Odd"].app, oddName);
}

TEST_F(X11WindowsSessionTest,
       TheDeviceListsTheClientsAppsAndWindowsAndBringsOneFromAnotherDesktop) {
    TestApp mail({"--title", "Inbox", "--second", "Drafts", "--class", "Mail", "--geometry",
                  "500x300+100+100"});
    const auto mailWindows = mail.managed(2);
    TestApp notes({"--title", "Shopping", "--class", "Notes", "--desktop", "1", "--geometry",
                   "400x300+600+300"});
    const auto notesWindows = notes.managed(1);
    TestApp editor({"--title", "Draft.txt", "--class", "Editor", "--geometry", "600x400+800+500"});
    const auto editorWindows = editor.managed(1);
    ASSERT_EQ(mailWindows.size(), 2u);
    ASSERT_EQ(notesWindows.size(), 1u);
    ASSERT_EQ(editorWindows.size(), 1u);
    start();
    connect();
    // The window in use (the editor's, in front) comes over first.
    ASSERT_TRUE(lineWhilePumping("host: windows in place — the picture goes on")) << host.log();

    // Each client once, under its process id and its window class.
    auto before = phone.frames().size();
    ASSERT_TRUE(phone.send(ChannelMessage::AppsRequest{}));
    std::map<std::int64_t, std::vector<std::string>> apps;
    ASSERT_TRUE(phone.pumpUntil([&] {
        apps.clear();
        const auto entries = received<ChannelMessage::App>(before);
        for (const auto& entry : entries)
            if (entry.pid)
                apps[*entry.pid].push_back(entry.name.value_or(""));
        return !entries.empty() && entries.size() == std::size_t(entries.front().count);
    })) << host.log();
    EXPECT_EQ(apps[mail.pid()], std::vector<std::string>{"Mail"});
    EXPECT_EQ(apps[notes.pid()], std::vector<std::string>{"Notes"});
    EXPECT_EQ(apps[editor.pid()], std::vector<std::string>{"Editor"});

    // The windows with their titles, each app's together; the one on the other desktop is in
    // another Space.
    before = phone.frames().size();
    ASSERT_TRUE(phone.send(ChannelMessage::WindowsRequest{}));
    ASSERT_TRUE(phone.pumpUntil([&] { return !received<ChannelMessage::Windows>(before).empty(); }))
        << host.log();
    const auto list = received<ChannelMessage::Windows>(before).front().list;
    std::vector<std::string> order;
    std::map<std::uint32_t, Entry> byId;
    for (const auto& entry : list) {
        if (order.empty() || order.back() != entry.app)
            order.push_back(entry.app);
        byId[entry.id] = entry;
    }
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Editor", "Mail", "Notes"})) << host.log();
    ASSERT_EQ(list.size(), 4u) << host.log();
    EXPECT_EQ(byId[mailWindows[0]].name, "Inbox");
    EXPECT_EQ(byId[mailWindows[1]].name, "Drafts");
    EXPECT_EQ(byId[mailWindows[1]].pid, mail.pid());
    EXPECT_EQ(byId[notesWindows[0]].name, "Shopping");
    EXPECT_EQ(byId[notesWindows[0]].place, Place::space);

    // Mail to the front: its topmost window becomes the active one, above the editor's.
    ASSERT_TRUE(phone.send(ChannelMessage::ActivateApp{mail.pid()}));
    ASSERT_TRUE(phone.pumpUntil([&] {
        const auto active = x.value(x.root, "_NET_ACTIVE_WINDOW");
        return active &&
               std::find(mailWindows.begin(), mailWindows.end(), *active) != mailWindows.end();
    })) << host.log();
    const auto stacking = x.values(x.root, "_NET_CLIENT_LIST_STACKING");
    const auto at = [&](xcb_window_t w) { return std::find(stacking.begin(), stacking.end(), w); };
    EXPECT_GT(at(*x.value(x.root, "_NET_ACTIVE_WINDOW")), at(editorWindows[0]));

    // Notes' window on the second desktop: one step there, and it reaches the device's display.
    ASSERT_TRUE(phone.send(ChannelMessage::ShowWindow{notesWindows[0]}));
    ASSERT_TRUE(lineWhilePumping("host: Notes's window shown — ", 20)) << host.log();
    EXPECT_TRUE(
        host.waitForLine("host: Notes's window shown — 1 Space step(s), taken over, raised"))
        << host.log();
    EXPECT_EQ(x.value(x.root, "_NET_CURRENT_DESKTOP"), 1u);
    EXPECT_TRUE(phone.pumpUntil([&] { return inside(x.frame(notesWindows[0]), device); }))
        << host.log();
}

TEST_F(X11WindowsSessionTest, AGtkEntryOpensTheDevicesKeyboardAndAHungAppNeverHangsTheHost) {
    ASSERT_TRUE(bus.startAccessibilityBus());
    start();
    connect();
    settle();
    GtkForm form(bus.environment());
    // A GTK app takes its time to start on a busy machine.
    ASSERT_TRUE(phone.pumpAlive([&] { return form.shown(); }, 30)) << host.log();
    // Opened on a covered monitor, it goes to the device's display.
    ASSERT_TRUE(phone.pumpAlive([&] { return inside(x.frame(form.window), device); }, 20))
        << host.log();
    const Rect window = x.frame(form.window);
    // A point of the window as the device names it: a share of its display.
    const auto click = [&](double inX, double inY) {
        const double across = (window.minX() + inX - device.minX()) / device.size.width;
        const double down = (window.minY() + inY - device.minY()) / device.size.height;
        return phone.send(ChannelMessage::Pointer{"down", across, down}) &&
               phone.send(ChannelMessage::Pointer{"up", across, down});
    };
    const auto focusReports = [&](std::size_t from) {
        return received<ChannelMessage::TextFocus>(from);
    };
    // While a reading may be under way: a ping and a window list are answered.
    const auto answersMeanwhile = [&] {
        const auto from = phone.frames().size();
        if (!phone.send(ChannelMessage::Ping{42}) || !phone.send(ChannelMessage::WindowsRequest{}))
            return false;
        return phone.pumpUntil([&] {
            return !received<ChannelMessage::Pong>(from).empty() &&
                   !received<ChannelMessage::Windows>(from).empty();
        });
    };
    const double entryX = form.entry.minX() + form.entry.size.width / 2;
    const double entryY = form.entry.minY() + form.entry.size.height / 2;

    // Into the entry: the keyboard opens for text, over the entry's place.
    auto from = phone.frames().size();
    ASSERT_TRUE(click(entryX, entryY));
    EXPECT_TRUE(answersMeanwhile()) << host.log();
    ASSERT_TRUE(phone.pumpAlive([&] { return !focusReports(from).empty(); })) << host.log();
    auto report = focusReports(from).front();
    EXPECT_TRUE(report.active) << host.log();
    EXPECT_EQ(report.kind, TextFieldKind::text);
    EXPECT_FALSE(report.multiline);
    ASSERT_TRUE(report.box);
    EXPECT_NEAR(report.box->x * device.size.width + device.minX(),
                window.minX() + form.entry.minX(), 2);
    EXPECT_NEAR(report.box->width * device.size.width, form.entry.size.width, 2);
    EXPECT_TRUE(host.waitForLine("host: focus after click → AXTextField (keyboard: text)"))
        << host.log();

    // Beside it, in the same window: the focus stays in the entry, the keyboard closes.
    from = phone.frames().size();
    ASSERT_TRUE(click(form.entry.maxX() + 100, form.entry.maxY() + 80));
    EXPECT_TRUE(answersMeanwhile()) << host.log();
    ASSERT_TRUE(phone.pumpAlive([&] { return !focusReports(from).empty(); })) << host.log();
    EXPECT_FALSE(focusReports(from).front().active) << host.log();

    // The app stops answering: its report may come late, the host's answers never do.
    form.stop();
    from = phone.frames().size();
    ASSERT_TRUE(click(entryX, entryY));
    EXPECT_TRUE(answersMeanwhile()) << host.log();
    // Nothing of it can be read: the keyboard stays closed.
    ASSERT_TRUE(phone.pumpAlive([&] { return !focusReports(from).empty(); }, 20)) << host.log();
    EXPECT_FALSE(focusReports(from).front().active) << host.log();
    EXPECT_TRUE(answersMeanwhile()) << host.log();
    form.resume();

    // And it still ends as a session does.
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    EXPECT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
}

// The same, where nothing can lock the session (no logind session, no screensaver), in a login
// session of the test's own so that the windows owed outlive a run.
class X11KilledHostTest : public X11WindowsSessionTest {
protected:
    X11KilledHostTest() : X11WindowsSessionTest(false) {}

    void SetUp() override {
        X11WindowsSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const auto refusal = e2e::joinLoginSession())
            GTEST_SKIP() << "needs a login session: " << *refusal;
    }
};

TEST_F(X11KilledHostTest, TheNextStartRemovesTheLeftOverDisplayAndPutsTheWindowHome) {
    const Size framebuffer = x.screen();
    const Rect monitor{{0, 0}, framebuffer};
    start();
    ASSERT_TRUE(host.waitForLine("host: the session locks through nothing")) << host.log();
    connect();
    settle();
    TestApp app({"--title", "Notes", "--class", "Notes", "--geometry", "500x300+300+200"});
    const auto windows = app.managed(1);
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(phone.pumpUntil([&] { return inside(x.frame(windows[0]), device); })) << host.log();
    const double window = windows[0];
    ASSERT_TRUE(phone.pumpUntil([&] {
        const auto gathered = host.windowsIn("gathered");
        return std::find(gathered.begin(), gathered.end(), window) != gathered.end();
    })) << host.log();
    host.kill();
    // What a killed host leaves: its monitor over the grown framebuffer.
    ASSERT_NE(WindowsX::monitors().find(virtualName), std::string::npos) << WindowsX::monitors();

    ASSERT_TRUE(host.start({"--ice-address", "127.0.0.1"})) << host.log();
    EXPECT_TRUE(host.waitForLine("x11: a virtual display left by an earlier run removed"))
        << host.log();
    EXPECT_TRUE(host.waitForLine("host: desktop: X11 on ")) << host.log();
    EXPECT_NE(host.lineWith("host: desktop: X11 on ").find(" (1 monitor)"), std::string::npos)
        << host.log();
    EXPECT_NE(WindowsX::monitors().find("Monitors: 1\n"), std::string::npos)
        << WindowsX::monitors();
    EXPECT_EQ(x.screen(), framebuffer);
    // No lock can come, so nothing waits for an unlock.
    EXPECT_TRUE(host.waitForLine("host: 1 window(s) owed from before this launch — back now"))
        << host.log();
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const auto frame = x.frame(windows[0]);
            return inside(frame, monitor) && frame.size == Size{500, 300};
        },
        20))
        << x.frame(windows[0]).origin.x << "," << x.frame(windows[0]).origin.y << "\n"
        << host.log();
    EXPECT_TRUE(e2e::waitUntil([&] { return host.windowsIn("owed").empty(); }, 10)) << host.log();
    EXPECT_TRUE(host.windowsIn("gathered").empty());
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return e2e::fileText(host.dataFolder() / "host-state") == std::string("idle\n"); },
        10))
        << e2e::fileText(host.dataFolder() / "host-state").value_or("(no file)");
}

} // namespace
} // namespace orvanta
