#include "platform/x11/X11InputMethods.h"

#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace orvanta {
namespace {

constexpr auto rest = std::chrono::hours(1);

// A client of the test's X server, playing an app or an input method: its small windows at the
// root and the messages it puts on the other's.
struct Party {
    Party() {
        if (const auto connected = connectX11("")) {
            connection = connected->connection;
            root = connected->root;
        }
    }
    ~Party() {
        if (connection != nullptr)
            xcb_disconnect(connection);
    }

    xcb_window_t window(std::uint16_t side = 1) {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const auto id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, root, 0, 0, side, side, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        sync();
        return id;
    }

    xcb_atom_t atom(const std::string& name) {
        const auto reply = own(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_NONE);
    }

    // A message put, as onto a reader's window (appended, as Xlib does).
    void put(xcb_window_t window, const std::string& name) {
        const char data[] = "message";
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, atom(name), XCB_ATOM_STRING,
                            8, sizeof data, data);
        sync();
    }

    // A message read, as its reader reads it.
    void read(xcb_window_t window, const std::string& name) {
        own(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 1, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr));
    }

    void sync() {
        own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
};

class X11InputMethodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || watcher.connection == nullptr)
            GTEST_SKIP() << "no X server: run under tools/x11-session";
        // What the input selects on the root window for it.
        const std::uint32_t events =
            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(watcher.connection, watcher.root, XCB_CW_EVENT_MASK, &events);
        imWindow = inputMethod.window();
        methods.emplace(watcher.connection, watcher.root);
        appWindow = app.window();
        focused = app.window(200);
        const auto servers = inputMethod.atom("XIM_SERVERS");
        const auto name = inputMethod.atom("@server=test");
        xcb_change_property(inputMethod.connection, XCB_PROP_MODE_REPLACE, inputMethod.root,
                            servers, XCB_ATOM_ATOM, 32, 1, &name);
        inputMethod.sync();
        note();
    }
    void TearDown() override {
        if (inputMethod.connection != nullptr)
            xcb_delete_property(inputMethod.connection, inputMethod.root,
                                inputMethod.atom("XIM_SERVERS"));
    }

    // Hands the watcher everything the server told it so far.
    void note() {
        watcher.sync();
        while (auto* event = xcb_poll_for_event(watcher.connection)) {
            methods->note(event);
            std::free(event);
        }
    }

    Party watcher;
    Party inputMethod;
    Party app;
    std::optional<X11InputMethods> methods;
    xcb_window_t imWindow = XCB_NONE;
    xcb_window_t appWindow = XCB_NONE;
    xcb_window_t focused = XCB_NONE;
};

TEST_F(X11InputMethodsTest, AMessageWaitsUntilItsReaderReadsIt) {
    EXPECT_TRUE(methods->running());
    EXPECT_TRUE(methods->caughtUp());
    // Both ways: the app's key to the input method, on a window watched from the start; the input
    // method's answer, on one made since.
    for (const auto& [window, name] :
         {std::pair{imWindow, "_client3"}, std::pair{appWindow, "_server1_3"}}) {
        SCOPED_TRACE(name);
        (window == imWindow ? app : inputMethod).put(window, name);
        note();
        EXPECT_FALSE(methods->caughtUp());
        (window == imWindow ? inputMethod : app).read(window, name);
        note();
        EXPECT_TRUE(methods->caughtUp());
    }
    ASSERT_TRUE(methods->lastMessage());

    // Other properties, and properties of windows that are not small ones, are no messages.
    inputMethod.put(appWindow, "WM_NAME");
    inputMethod.put(focused, "_server1_4");
    note();
    EXPECT_TRUE(methods->caughtUp());
}

TEST_F(X11InputMethodsTest, KeysPostedIntoAnAppAreDoneWithOnceItReadAsManyAnswers) {
    // Into an app not known to read through an input method, nothing is awaited yet; once an
    // answer comes to it, the keys posted before are awaited too.
    methods->posted(focused, rest);
    note();
    EXPECT_TRUE(methods->caughtUp());
    EXPECT_FALSE(methods->unanswered(focused));
    methods->posted(focused, rest);
    inputMethod.put(appWindow, "_server1_1");
    note();
    app.read(appWindow, "_server1_1");
    note();
    EXPECT_FALSE(methods->caughtUp());
    EXPECT_EQ(methods->unanswered(focused), 1u);
    // Two answers put before the app read either.
    inputMethod.put(appWindow, "_server1_2");
    methods->posted(focused, rest);
    inputMethod.put(appWindow, "_server1_3");
    note();
    EXPECT_FALSE(methods->caughtUp());
    // Put and not read: not taken back yet.
    EXPECT_EQ(methods->unanswered(focused), 2u);
    app.read(appWindow, "_server1_2");
    app.read(appWindow, "_server1_3");
    note();
    EXPECT_TRUE(methods->caughtUp());
    EXPECT_EQ(methods->unanswered(focused), 0u);

    // A key the input method keeps never comes back: levelled, nothing is awaited.
    methods->posted(focused, rest);
    EXPECT_FALSE(methods->caughtUp());
    methods->level();
    EXPECT_TRUE(methods->caughtUp());

    // After a rest, the counts start level: an answer to a key of the person's before does not
    // stand for one posted now.
    inputMethod.put(appWindow, "_server1_4");
    app.read(appWindow, "_server1_4");
    note();
    methods->posted(focused, std::chrono::seconds(0));
    EXPECT_FALSE(methods->caughtUp());
}

TEST_F(X11InputMethodsTest, AnAppGoneIsAwaitedNoMore) {
    inputMethod.put(appWindow, "_server1_1");
    app.read(appWindow, "_server1_1");
    note();
    methods->posted(focused, rest);
    inputMethod.put(appWindow, "_server1_2");
    note();
    EXPECT_FALSE(methods->caughtUp());
    xcb_destroy_window(app.connection, appWindow);
    app.sync();
    note();
    EXPECT_TRUE(methods->caughtUp());
    // The next app may have the same windows' ids: keys posted into it are not its.
    methods->posted(focused, rest);
    EXPECT_TRUE(methods->caughtUp());
}

TEST_F(X11InputMethodsTest, NoInputMethodRunsWithoutOneNamedOnTheRoot) {
    xcb_delete_property(inputMethod.connection, inputMethod.root, inputMethod.atom("XIM_SERVERS"));
    inputMethod.sync();
    note();
    EXPECT_FALSE(methods->running());
}

} // namespace
} // namespace orvanta
