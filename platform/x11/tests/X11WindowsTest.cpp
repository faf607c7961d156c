/*
 * Drives the window and Space-key code against a live X server and window manager: a second X
 * connection opens real windows, and the tests compare what X11Windows reports with what that
 * connection sees. Changes arrive asynchronously, so results are polled with waitFor. Work meant
 * for the main thread is queued under a mutex and runs only when a test calls drain, usually after
 * sync has let the event thread catch up. Tests are skipped without a display or a window manager.
 * The last test ends the window manager, so a test run after it on the same display is skipped
 * unless one is started again.
 */
#include "platform/x11/X11Windows.h"

#include "OrvantaKit/input/KeyTranslation.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "platform/x11/XcbReply.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

// Creates the atom if the server does not know it yet, because the second argument of the request
// is 0. Waiting for the reply costs a round trip per call.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const auto reply = own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

// Polls every 20 ms instead of waiting for an event, so the condition must be cheap and
// repeatable. It runs on the calling thread and may be called many times.
bool waitFor(const std::function<bool()>& done, double seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + testing::scaledMs(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so that a change that came during the final sleep still
    // counts.
    return done();
}

// What a test window is opened with.
struct Opening {
    std::string title;
    // The client area's place and size as asked for, without the window manager's decoration.
    int x = 100, y = 100, width = 400, height = 300;
    // Unset means the window gets no _NET_WM_PID at all, which is not the same as a property
    // holding 0.
    std::optional<Pid> pid;
    std::optional<std::string> wmClass;
    // Counted from 0, as the window manager does; X11Windows numbers the same desktops as Spaces
    // from 1.
    std::optional<std::uint32_t> desktop;
    // Pictures one after another, each as width, height and then one ARGB word per pixel.
    std::vector<std::uint32_t> icon;
    std::optional<xcb_window_t> leader;
};

// Leaves icon and leader empty for the caller to fill in. The pid is set here whatever its value,
// so a window without one needs a reset on the result.
Opening opening(std::string title, int x, int y, int width, int height, Pid pid,
                std::optional<std::string> wmClass,
                std::optional<std::uint32_t> desktop = std::nullopt) {
    Opening o;
    o.title = std::move(title);
    o.x = x;
    o.y = y;
    o.width = width;
    o.height = height;
    o.pid = pid;
    o.wmClass = std::move(wmClass);
    o.desktop = desktop;
    return o;
}

InputEvent keyEvent(InputEvent::Type type, std::uint16_t code, std::uint64_t flags) {
    InputEvent event;
    event.type = type;
    event.keyCode = code;
    event.flags = flags;
    return event;
}

// An X client of the test's own with windows the window manager manages.
class Client {
public:
    Client() {
        connection = xcb_connect(nullptr, nullptr);
        // The iterator starts at the first screen, so the test's windows are made there.
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~Client() { xcb_disconnect(connection); }

    // Writes the properties before mapping, because the window manager reads them when it takes
    // the window over. It returns without waiting for that, so a test that needs the window listed
    // goes through the fixture's opened.
    xcb_window_t open(const Opening& o) {
        const xcb_window_t window = xcb_generate_id(connection);
        // One value for the one bit in the mask, the background pixel.
        const std::uint32_t values[] = {0x336699};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root,
                          static_cast<std::int16_t>(o.x), static_cast<std::int16_t>(o.y),
                          static_cast<std::uint16_t>(o.width), static_cast<std::uint16_t>(o.height),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                          values);
        set(window, "_NET_WM_NAME", "UTF8_STRING", 8, o.title.data(), o.title.size());
        if (o.pid) {
            // A format 32 property is read as 32-bit words, so the pid is brought to that width
            // before its address is passed.
            const auto pid = static_cast<std::uint32_t>(*o.pid);
            set(window, "_NET_WM_PID", nullptr, 32, &pid, 1, XCB_ATOM_CARDINAL);
        }
        if (o.wmClass) {
            // WM_CLASS holds an instance and a class name, each ended by a null byte. Both get the
            // same text here: "Alpha" becomes twelve bytes, two times five letters and a null.
            const std::string both = *o.wmClass + '\0' + *o.wmClass + '\0';
            set(window, "WM_CLASS", nullptr, 8, both.data(), both.size(), XCB_ATOM_STRING);
        }
        if (o.desktop)
            set(window, "_NET_WM_DESKTOP", nullptr, 32, &*o.desktop, 1, XCB_ATOM_CARDINAL);
        if (o.leader)
            set(window, "WM_CLIENT_LEADER", nullptr, 32, &*o.leader, 1, XCB_ATOM_WINDOW);
        if (!o.icon.empty())
            set(window, "_NET_WM_ICON", nullptr, 32, o.icon.data(), o.icon.size(),
                XCB_ATOM_CARDINAL);
        // The position is the user's: the window manager keeps it.
        std::uint32_t hints[18] = {};
        hints[0] = 1 | 2; // USPosition, USSize
        // These four words follow the flags in the size hints; the rest of the eighteen stay zero,
        // and their flag bits are not set.
        hints[1] = static_cast<std::uint32_t>(o.x);
        hints[2] = static_cast<std::uint32_t>(o.y);
        hints[3] = static_cast<std::uint32_t>(o.width);
        hints[4] = static_cast<std::uint32_t>(o.height);
        set(window, "WM_NORMAL_HINTS", nullptr, 32, hints, 18, XCB_ATOM_WM_SIZE_HINTS);
        xcb_map_window(connection, window);
        // xcb keeps requests in a buffer. Without the flush the map request could stay there while
        // the test waits on X11Windows's view of the window.
        xcb_flush(connection);
        return window;
    }

    // A client leader: a window that is never shown, naming a process or none.
    xcb_window_t leader(std::optional<Pid> pid) {
        const xcb_window_t window = xcb_generate_id(connection);
        // An input-only window has no pixels, so its depth and border must be 0 or the server
        // refuses it. As it is not mapped, the window manager does not manage it.
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid) {
            const auto value = static_cast<std::uint32_t>(*pid);
            set(window, "_NET_WM_PID", nullptr, 32, &value, 1, XCB_ATOM_CARDINAL);
        }
        xcb_flush(connection);
        return window;
    }

    // Destroys the window directly instead of asking it to close. The window manager hears of it
    // afterwards, so callers wait until it has left the list.
    void close(xcb_window_t window) {
        xcb_destroy_window(connection, window);
        xcb_flush(connection);
    }

    // The client area's place on the root window and its size.
    std::array<int, 4> geometry(xcb_window_t window) {
        // Only the size is taken from this reply: once the window manager has put the window in a
        // frame, its x and y are relative to that frame.
        const auto g =
            own(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
        // Translating the client area's corner to the root window gives its place on the screen,
        // however deep the window is nested.
        const auto t = own(xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
        // A window that is gone gives four zeros, not an error.
        if (!g || !t)
            return {};
        return {t->dst_x, t->dst_y, g->width, g->height};
    }

    // Reads just the first 32-bit word, whatever the type. For a list such as _NET_CLIENT_LIST
    // that is its first entry.
    std::optional<std::uint32_t> rootCardinal(const char* name) {
        const auto reply =
            own(xcb_get_property_reply(connection,
                                       xcb_get_property(connection, 0, root, atom(connection, name),
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                                       nullptr));
        // A property that does not exist still gets a reply, with an empty value, so the length is
        // checked before four bytes are read.
        if (!reply || xcb_get_property_value_length(reply.get()) < 4)
            return std::nullopt;
        return *static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;

private:
    // A type given by name is interned; otherwise typeAtom is used, which suits the predefined
    // types. The count is in units of the format, not bytes: the hints pass 18 with format 32.
    void set(xcb_window_t window, const char* name, const char* type, std::uint8_t format,
             const void* data, std::size_t count, xcb_atom_t typeAtom = XCB_NONE) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, name),
                            type != nullptr ? atom(connection, type) : typeAtom, format,
                            static_cast<std::uint32_t>(count), data);
    }
};

// The input that was not turned into a desktop request.
class RecordingSink final : public EventSink {
public:
    void post(const InputEvent& event) override { posted.push_back(event); }
    void releaseEverything() override { calls.emplace_back("releaseEverything"); }
    void releaseKeys() override { calls.emplace_back("releaseKeys"); }
    // Settles at once on the caller's thread, so a test can check the callback right after the
    // call.
    void dropQueued(std::function<void()> settled) override {
        calls.emplace_back("dropQueued");
        settled();
    }
    // Fixed answers to satisfy the interface; the tests here look only at posted and calls.
    std::optional<Point> pointerLocation() const override { return std::nullopt; }
    std::uint64_t modifierFlags() const override { return 0; }
    double doubleClickInterval() const override { return 0.4; }
    std::optional<KeyRepeat> keyRepeat() const override { return std::nullopt; }
    std::optional<CursorImage> cursorImage() const override { return std::nullopt; }

    std::vector<InputEvent> posted;
    std::vector<std::string> calls;
};

// Each test gets its own client connection and its own X11Windows. When the client disconnects,
// the server destroys its windows, so they do not linger into the next test.
class X11WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X server";
        // The callback can be called from another thread, so it only stores the work under the
        // lock; drain runs it on the test's thread.
        windows = X11Windows::open("", nullptr, [this](std::function<void()> work) {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(work));
        });
        ASSERT_TRUE(windows);
        // Without a window manager there is no window list to test, so this is a skip, while
        // failing to open X11Windows is a failure.
        if (!windows->manager())
            GTEST_SKIP() << "no window manager";
    }

    // Runs what was handed to the main thread so far.
    void drain() {
        std::vector<std::function<void()>> work;
        {
            // The queue is emptied under the lock but run after it is released. Work that posts
            // more work therefore does not deadlock; what it adds waits for the next drain.
            std::lock_guard lock(mutex);
            work.swap(posted);
        }
        for (auto& one : work)
            one();
    }

    // Asks for a fresh list on each call. A list that cannot be read counts as empty, so an empty
    // result does not tell the two cases apart.
    std::optional<ServerWindow> listed(xcb_window_t window) {
        for (const auto& w : windows->windowList(false).value_or(std::vector<ServerWindow>{}))
            if (w.number == window)
                return w;
        return std::nullopt;
    }

    // Opens a window and waits until the window manager shows it.
    xcb_window_t opened(const Opening& o) {
        const auto window = client.open(o);
        EXPECT_TRUE(waitFor([&] {
            const auto w = listed(window);
            // A window on a desktop other than 0 is not on screen while the first desktop is
            // current, so for it being listed is enough.
            return w && (o.desktop.value_or(0) != 0 || w->onScreen);
        })) << o.title
            << " manager " << windows->manager().value_or("none") << " clients "
            << windows->windowList(false).value_or(std::vector<ServerWindow>{}).size() << " root "
            << client.rootCardinal("_NET_CLIENT_LIST").value_or(0) << " window " << window;
        // Returned even when the wait failed: the expectation records the failure and the test
        // goes on.
        return window;
    }

    Client client;
    std::shared_ptr<X11Windows> windows;
    // Guards posted, which is filled by the callback given to X11Windows and emptied by drain.
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
};

TEST_F(X11WindowsTest, ListsManagedWindowsFrontFirstAndGroupsThemByProcess) {
    const Pid self = static_cast<Pid>(::getpid());
    // The pid is only a property on the window, so 4001 need not be a running process. The title
    // has characters beyond ASCII to check that UTF-8 survives.
    const auto first = opened(opening("first — één", 100, 120, 400, 300, 4001, "Alpha"));
    const auto second = opened(opening("second", 600, 200, 300, 200, 4001, "Alpha"));
    // Has the test's own pid and no class, so its app name must come from the process:
    // platform-x11-te, the first fifteen characters.
    const auto third = opened(opening("third", 300, 500, 320, 240, self, std::nullopt));

    const auto list = windows->windowList(false);
    ASSERT_TRUE(list);
    std::vector<WindowNumber> order;
    // Other clients may have windows on the display, so only the test's three are compared. Each
    // was shown before the next was opened, which puts the last one in front.
    for (const auto& w : *list)
        if (w.number == first || w.number == second || w.number == third)
            order.push_back(w.number);
    EXPECT_EQ(order, (std::vector<WindowNumber>{third, second, first}));

    const auto w = listed(first);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "first — één");
    EXPECT_EQ(w->owner, 4001);
    EXPECT_EQ(w->layer, 0);
    EXPECT_TRUE(w->onScreen);
    // The frame holds the client area and the window manager's decoration around it.
    const auto area = client.geometry(first);
    EXPECT_EQ(area[2], 400);
    // A side border may have no width, so the left edge and the width allow equality. The title
    // bar makes the top edge and the height strictly differ.
    EXPECT_LE(w->bounds.origin.x, area[0]);
    EXPECT_LT(w->bounds.origin.y, area[1]);
    EXPECT_GE(w->bounds.size.width, 400);
    EXPECT_GT(w->bounds.size.height, 300);
    // With a height of 300 the client area's last row is its top plus 299, and the frame must
    // reach past it.
    EXPECT_GT(w->bounds.maxY(), area[1] + 299);

    const auto apps = windows->runningApps();
    std::vector<std::pair<Pid, std::string>> named;
    for (const auto& app : apps)
        named.emplace_back(app.pid, app.name.value_or("?"));
    // Two windows with pid 4001 must make one app, not two.
    EXPECT_EQ(
        std::count_if(named.begin(), named.end(), [](const auto& a) { return a.first == 4001; }),
        1);
    EXPECT_NE(
        std::find(named.begin(), named.end(), std::make_pair(Pid{4001}, std::string("Alpha"))),
        named.end());
    // Without a window class the process's own name stands in.
    EXPECT_NE(
        std::find(named.begin(), named.end(), std::make_pair(self, std::string("platform-x11-te"))),
        named.end());
    EXPECT_EQ(windows->accessibleWindowCount(4001), 2u);
    EXPECT_EQ(windows->windowListOf(second).value_or(std::vector<ServerWindow>{}).size(), 1u);
    // An unknown window gives an empty list, not a missing one: the fallback has one element, so a
    // missing list would fail here.
    EXPECT_TRUE(windows->windowListOf(0x7FFFFFF).value_or(std::vector<ServerWindow>{1}).empty());

    // The accessibility side names the same windows.
    const auto app = windows->application(4001, 0.5);
    const auto axWindows = windows->read(app, "AXWindows");
    ASSERT_EQ(axWindows.error, AXError::success);
    const auto elements = std::get<std::vector<AXElement>>(axWindows.value);
    ASSERT_EQ(elements.size(), 2u);
    WindowNumber number = 0;
    // The elements come front first as in the window list: second was opened later, so it leads,
    // and first is at the back.
    EXPECT_EQ(windows->windowNumber(elements.front(), number), AXError::success);
    EXPECT_EQ(number, second);
    EXPECT_EQ(windows->owner(elements.front()), 4001);
    EXPECT_EQ(std::get<std::string>(windows->read(elements.back(), "AXTitle").value),
              "first — één");
    EXPECT_EQ(std::get<std::string>(windows->read(elements.back(), "AXSubrole").value),
              "AXStandardWindow");
    // There is no menu bar to press a Window menu in.
    EXPECT_EQ(windows->read(app, "AXMenuBar").error, AXError::attributeUnsupported);

    client.close(third);
    EXPECT_TRUE(waitFor([&] { return !listed(third); }));
    // An element can be made from a bare window number, so it outlives its window. Reading it then
    // gives an error instead of an empty title.
    EXPECT_EQ(windows->read(X11Windows::windowElement(third), "AXTitle").error,
              AXError::invalidElement);
}

TEST_F(X11WindowsTest, WindowsThatNameNoProcessAreListedByTheirLeaderOrClass) {
    // An app that sets no process id on its windows, with a client leader; another without a
    // leader but with a window class; a leader that names its process; a window with nothing.
    const auto leader = client.leader(std::nullopt);
    const auto namedLeader = client.leader(7001);
    // The 0 passed to opening is only a filler. The pid is reset before the window is opened, so
    // no _NET_WM_PID is written.
    const auto nameless = [&](const char* title, int x, int y, std::optional<std::string> wmClass,
                              std::optional<xcb_window_t> leads) {
        auto o = opening(title, x, y, 300, 200, 0, std::move(wmClass));
        o.pid.reset();
        o.leader = leads;
        return opened(o);
    };
    const auto left = nameless("left", 100, 100, "Viewer", leader);
    const auto right = nameless("right", 500, 100, "Viewer", leader);
    const auto eyes = nameless("eyes", 100, 400, "XEyes", std::nullopt);
    const auto moreEyes = nameless("more eyes", 500, 400, "XEyes", std::nullopt);
    const auto led = nameless("led", 900, 100, std::nullopt, namedLeader);
    const auto alone = nameless("alone", 900, 400, std::nullopt, std::nullopt);

    std::map<WindowNumber, Pid> owners;
    for (const auto& w : windows->windowList(false).value_or(std::vector<ServerWindow>{}))
        owners[w.number] = w.owner;
    // A window missing from the list would get a 0 through the map's operator[], so this also
    // checks that all six are listed.
    for (const auto window : {left, right, eyes, moreEyes, led, alone})
        EXPECT_GT(owners[window], 0) << window;
    // Windows with the same leader share one owner, and so do windows with only a class in common;
    // different groups stay apart.
    EXPECT_EQ(owners[left], owners[right]);
    EXPECT_EQ(owners[eyes], owners[moreEyes]);
    EXPECT_NE(owners[left], owners[eyes]);
    // The leader's pid stands in for the one the window lacks.
    EXPECT_EQ(owners[led], 7001);
    EXPECT_NE(owners[alone], owners[left]);
    // The window with nothing to group it by must not fall in with another group.
    EXPECT_NE(owners[alone], owners[eyes]);
    // Numbers no process has.
    EXPECT_GE(owners[left], 0x40000000);

    std::map<Pid, std::optional<std::string>> apps;
    for (const auto& app : windows->runningApps())
        apps[app.pid] = app.name;
    EXPECT_EQ(apps[owners[left]], "Viewer");
    EXPECT_EQ(apps[owners[eyes]], "XEyes");
    // It gives no name to expect, but must still count as an app.
    EXPECT_TRUE(apps.contains(owners[alone]));
    // A made-up owner can be used in later calls just like a real pid.
    EXPECT_EQ(windows->accessibleWindowCount(owners[left]), 2u);
}

TEST_F(X11WindowsTest, AProcessNameThatIsNotUtf8IsMadeValid) {
    // PR_GET_NAME writes up to sixteen bytes with the closing null; the old name is kept here to
    // be put back.
    char before[17] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, before), 0);
    // The literal is split because A is a hex digit and would otherwise be read as part of the
    // \xfe escape.
    ASSERT_EQ(::prctl(PR_SET_NAME, "\xff\xfe"
                                   "A"),
              0);
    const Pid self = static_cast<Pid>(::getpid());
    // No class is given, so the app's name has to come from the process.
    opened(opening("nameless", 100, 100, 300, 200, self, std::nullopt));
    // The name is collected here and compared only after the old one is back, as another test in
    // this process expects it.
    std::optional<std::string> name;
    for (const auto& app : windows->runningApps())
        if (app.pid == self)
            name = app.name;
    ::prctl(PR_SET_NAME, before);
    // Each bad byte becomes its own replacement character, so two bytes give two, and the valid A
    // is kept.
    EXPECT_EQ(name, "\uFFFD\uFFFD"
                    "A");
}

TEST_F(X11WindowsTest, ActivatesAnAppsTopmostWindowAndTellsTheFrontApp) {
    std::vector<std::string> events;
    // Observing starts before the windows are opened, so that both launches are seen.
    const auto stop = windows->observeApps(
        [&](Pid pid) { events.push_back("launched " + std::to_string(pid)); },
        [&](Pid pid) { events.push_back("activated " + std::to_string(pid)); });
    const auto back = opened(opening("back", 100, 100, 300, 200, 5001, "Back"));
    const auto front = opened(opening("front", 150, 150, 300, 200, 5002, "Front"));
    EXPECT_TRUE(waitFor([&] { return windows->frontmostApp() == 5002; }));
    // Notices tell the changes the event thread saw: let it see this one before the next.
    windows->sync();

    bool answered = false;
    // The answer is looked at only after drain, when queued work has run.
    windows->open(5001, [&](std::optional<std::string> error) {
        EXPECT_FALSE(error);
        answered = true;
    });
    EXPECT_TRUE(waitFor([&] { return windows->frontmostApp() == 5001; }));
    // Activating also raises: the window that was opened first is now the front one.
    EXPECT_EQ(windows->windowList(true)->front().number, back);
    windows->sync();
    drain();
    EXPECT_TRUE(answered);
    // Only the presence of each line is checked, not their order or how often they came.
    for (const auto* line : {"launched 5001", "launched 5002", "activated 5002", "activated 5001"})
        EXPECT_NE(std::find(events.begin(), events.end(), line), events.end()) << line;
    // The callbacks refer to the local events, so observing ends before the test returns.
    stop();

    bool refused = false;
    // No window belongs to 5999, so there is nothing to activate and the answer carries an error.
    windows->open(5999, [&](std::optional<std::string> error) { refused = error.has_value(); });
    drain();
    EXPECT_TRUE(refused);
    (void)front;
}

TEST_F(X11WindowsTest, MovesSizesMinimisesAndFillsAMonitorThroughTheWindowManager) {
    const auto window = opened(opening("mover", 100, 100, 400, 300, 6001, "Mover"));
    // Changes are told against what the event thread saw last: let it see the window first.
    windows->sync();
    std::vector<std::string> notices;
    const auto stop = windows->observeWindows(
        6001, [&](const std::string& notice, AXElement) { notices.push_back(notice); });
    ASSERT_TRUE(stop);
    const auto element = X11Windows::windowElement(window);
    // The decoration's size depends on the window manager's theme, so the new size is worked out
    // from the measured frame.
    const auto before = listed(window)->bounds;

    // Positions and sizes are the frame's, decoration included.
    EXPECT_EQ(windows->write(element, "AXPosition", Point{700, 400}), AXError::success);
    EXPECT_EQ(
        windows->write(element, "AXSize", Size{before.size.width + 100, before.size.height + 50}),
        AXError::success);
    ASSERT_TRUE(waitFor([&] {
        const auto now = listed(window);
        return now &&
               now->bounds == Rect{{700, 400}, {before.size.width + 100, before.size.height + 50}};
    })) << listed(window)->bounds.origin.x;
    // The decoration keeps its size, so a frame 100 wider means a client area 100 wider: 400
    // becomes 500.
    EXPECT_EQ(client.geometry(window)[2], 500);
    EXPECT_EQ(std::get<Point>(windows->read(element, "AXPosition").value), (Point{700, 400}));
    // A value of the wrong kind is refused as an argument, even on an attribute that can be
    // written.
    EXPECT_EQ(windows->write(element, "AXSize", Point{1, 1}), AXError::illegalArgument);
    // The order matters: sync lets the event thread take in the changes and queue its notices,
    // then drain runs them.
    windows->sync();
    drain();
    EXPECT_NE(std::find(notices.begin(), notices.end(), "AXWindowMoved"), notices.end());
    EXPECT_NE(std::find(notices.begin(), notices.end(), "AXWindowResized"), notices.end());

    EXPECT_EQ(windows->write(element, "AXMinimized", true), AXError::success);
    ASSERT_TRUE(waitFor([&] {
        // A minimised window stays in the list and is only off the screen, which is how it differs
        // from a closed one.
        const auto now = listed(window);
        return now && !now->onScreen;
    }));
    EXPECT_TRUE(std::get<bool>(windows->read(element, "AXMinimized").value));
    // The notices tell changes the event thread saw: let it see the window minimised first.
    windows->sync();
    // Drops what came before, so the notice found below belongs to the restoring.
    notices.clear();
    EXPECT_EQ(windows->write(element, "AXMinimized", false), AXError::success);
    ASSERT_TRUE(waitFor([&] { return listed(window)->onScreen; }));
    windows->sync();
    drain();
    EXPECT_NE(std::find(notices.begin(), notices.end(), "AXWindowDeminiaturized"), notices.end());

    // The frame expected below needs a display whose monitor is 1920 by 1080 at the origin.
    EXPECT_EQ(windows->write(element, "AXFullScreen", true), AXError::success);
    ASSERT_TRUE(
        waitFor([&] { return std::get<bool>(windows->read(element, "AXFullScreen").value); }));
    // A full-screen window fills its monitor and keeps that frame.
    EXPECT_TRUE(waitFor([&] { return listed(window)->bounds == Rect{{0, 0}, {1920, 1080}}; }));
    // While the window is full screen a move is refused with an error, not quietly dropped.
    EXPECT_EQ(windows->write(element, "AXPosition", Point{10, 10}), AXError::cannotComplete);
    EXPECT_EQ(windows->write(element, "AXFullScreen", false), AXError::success);
    // Only checks that the window no longer spans the monitor, not that it got its exact old frame
    // back.
    EXPECT_TRUE(waitFor([&] { return listed(window)->bounds.size.width < 1920; }));
    (*stop)();
}

TEST_F(X11WindowsTest, DesktopsAreSpacesAndTheSpaceKeysStepThroughThem) {
    ASSERT_TRUE(windows->spacesReadable());
    client.open(opening("desk 0 holder", 50, 50, 200, 150, 7001, "Holder"));
    // The 1 is the window manager's number for the second desktop; the Space expected for it below
    // is 2.
    const auto away = opened(opening("on desktop 2", 200, 200, 300, 200, 7002, "Away", 1));
    const auto spaces = windows->displaySpaces(0);
    ASSERT_TRUE(spaces);
    // Needs a window manager set up with four desktops, numbered here from 1.
    EXPECT_EQ(spaces->order, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(spaces->current, 1u);
    EXPECT_EQ(windows->windowSpaces(away), (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(listed(away)->onScreen);
    EXPECT_EQ(windows->hotKeyEnabled("79"), true);

    const auto inner = std::make_shared<RecordingSink>();
    // Stands in front of the recording sink: it keeps the key events it acts on and passes the
    // others to inner.
    X11SpaceKeys keys(inner, windows);
    const auto control = KeyModifiers::control.rawValue;
    // With Control, key code 124 steps to the next desktop and 123, used further down, to the one
    // before.
    auto down = keyEvent(InputEvent::Type::keyDown, 124, control);
    auto up = keyEvent(InputEvent::Type::keyUp, 124, control);
    keys.post(down);
    InputEvent repeat = down;
    repeat.autoRepeat = true;
    keys.post(repeat);
    keys.post(up);
    // The key-up is kept back along with the press and the repeat, so the sink behind does not get
    // a release without its press.
    EXPECT_TRUE(inner->posted.empty());
    EXPECT_TRUE(waitFor([&] { return windows->displaySpaces(0)->current == 2u; }));
    EXPECT_TRUE(waitFor([&] { return listed(away)->onScreen; }));
    // One step per press: the repeat asked for nothing.
    std::this_thread::sleep_for(testing::scaledMs(0.2));
    // The root window counts from 0, so 1 is the second desktop. A repeat that also stepped would
    // have led to 2.
    EXPECT_EQ(client.rootCardinal("_NET_CURRENT_DESKTOP"), 1u);

    // Other keys, and arrows with more than Control, go on to the desktop.
    auto plain = keyEvent(InputEvent::Type::keyDown, 124, 0);
    // A copy of the press with Shift added to Control, which is enough to make it an ordinary key
    // again.
    InputEvent shifted = down;
    shifted.flags |= KeyModifiers::shift.rawValue;
    keys.post(plain);
    keys.post(shifted);
    EXPECT_EQ(inner->posted.size(), 2u);
    // Letting go and dropping the queue reach the input behind.
    keys.releaseKeys();
    keys.releaseEverything();
    // The flag is set by the recording sink calling the callback, so this shows that the callback
    // was handed on.
    bool settled = false;
    keys.dropQueued([&] { settled = true; });
    EXPECT_TRUE(settled);
    EXPECT_EQ(inner->calls,
              (std::vector<std::string>{"releaseKeys", "releaseEverything", "dropQueued"}));

    // The first desktop is the left end.
    InputEvent left = down;
    // Control is still set from the copied press; only the key changes.
    left.keyCode = 123;
    keys.post(left);
    EXPECT_TRUE(waitFor([&] { return client.rootCardinal("_NET_CURRENT_DESKTOP") == 0u; }));
    // From desktop 0 a step of -1 has nowhere to go: the call returns false and does not wrap
    // round to the last desktop.
    EXPECT_FALSE(windows->showDesktop(-1));
    EXPECT_TRUE(waitFor([&] { return !listed(away)->onScreen; }));
}

TEST_F(X11WindowsTest, ReadsTheLargestWholeIconAsRGBA) {
    // A 2×1 picture, then a 3×2 one, then one whose pixels are cut short.
    std::vector<std::uint32_t> icon{2,          1,          0xFF000000, 0xFF000000, 3,
                                    2,          0x80FF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000,
                                    0xFFFFFFFF, 0x40102030, 64,         64,         0xFFFFFFFF};
    // The 3×2 picture should win: 2×1 is smaller, and the last one claims 64×64, or 4096 pixels,
    // but only one word follows.
    auto o = opening("icon", 100, 100, 200, 150, 8001, "Iconic");
    o.icon = icon;
    opened(o);
    const auto image = windows->appIcon(8001);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    // Six pixels of four bytes each make 24.
    ASSERT_EQ(image->rgba.size(), 24u);
    // The first word, 0x80FF0000, has alpha in its top byte. In the result red comes first and
    // alpha last, so it reads FF 00 00 80.
    EXPECT_EQ((std::vector<std::uint8_t>(image->rgba.begin(), image->rgba.begin() + 4)),
              (std::vector<std::uint8_t>{0xFF, 0, 0, 0x80}));
    // The last word, 0x40102030, becomes 10 20 30 40: the colours are not multiplied by the alpha.
    EXPECT_EQ((std::vector<std::uint8_t>(image->rgba.end() - 4, image->rgba.end())),
              (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40}));
    // No window belongs to this pid, so there is no icon to read.
    EXPECT_FALSE(windows->appIcon(8999));
}

TEST_F(X11WindowsTest, AWindowManagerThatQuitTellsNothingOfWhatItLeftBehind) {
    const auto window = opened(opening("left", 100, 100, 300, 200, 9001, "Left"));
    // Openbox makes a new window the active one a moment after it shows it.
    ASSERT_TRUE(waitFor([&] { return windows->frontmostApp().has_value(); }));
    // Openbox leaves its hints on the root window when it goes: the desktops, the active window.
    ASSERT_EQ(std::system("openbox --exit"), 0);
    // The wait covers the time between the exit command's return and X11Windows noticing that the
    // manager is gone.
    ASSERT_TRUE(waitFor([&] { return !windows->manager(); }));
    // The old hint is still readable, so the refusals below must come from checking that a manager
    // is running, not from a missing property.
    EXPECT_TRUE(client.rootCardinal("_NET_NUMBER_OF_DESKTOPS"));
    // No list at all, as opposed to an empty one: the windows cannot be told, which does not mean
    // there are none.
    EXPECT_FALSE(windows->windowList(false));
    EXPECT_TRUE(windows->runningApps().empty());
    EXPECT_FALSE(windows->frontmostApp());
    EXPECT_FALSE(windows->spacesReadable());
    EXPECT_FALSE(windows->displaySpaces(0));
    // The window itself still exists, since its client is connected, but its Space can no longer
    // be told.
    EXPECT_FALSE(windows->windowSpaces(window));
    EXPECT_FALSE(windows->showDesktop(1));
    EXPECT_EQ(windows->read(windows->application(9001, 0.5), "AXWindows").error,
              AXError::cannotComplete);

    // The Space keys are the focused app's again.
    const auto inner = std::make_shared<RecordingSink>();
    X11SpaceKeys keys(inner, windows);
    // The same press and release are swallowed while a window manager runs; here both must come
    // through, so the app gets a complete pair.
    keys.post(keyEvent(InputEvent::Type::keyDown, 124, KeyModifiers::control.rawValue));
    keys.post(keyEvent(InputEvent::Type::keyUp, 124, KeyModifiers::control.rawValue));
    EXPECT_EQ(inner->posted.size(), 2u);
}

} // namespace
} // namespace orvanta
