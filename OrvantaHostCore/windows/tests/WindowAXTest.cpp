/*
 * Checks how WindowAX reads and matches windows on a simulated desktop: which ones count as the
 * user's, how they are listed and looked up, and how frames are written. Two sources are compared
 * throughout, the window server's list and each app's accessibility elements, and many tests spoil
 * one of them to see what the other can still tell. The tests change the scene by copying a window
 * out of the simulation, altering it and putting it back.
 */
#include "OrvantaHostCore/windows/WindowAX.h"
#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

constexpr Pid self = 400;

// Two monitors; Notes (regular) with a window on each and a minimised one, a menu-bar helper
// with one window, and this process's own window.
class WindowAXTest : public ::testing::Test {
protected:
    WindowAXTest() {
        auto scene = SimScene::standard();
        SimDisplay second = scene.displays.front();
        second.id = 2;
        second.main = false;
        second.bounds = Rect{{1920, 0}, {1280, 800}};
        scene.displays.push_back(second);
        sim = SimDesktop::make(scene);
        sim->putApp(SimApp{501, "Notes"});
        SimApp helper{502, "Helper"};
        helper.regular = false;
        sim->putApp(helper);
        sim->putApp(SimApp{self, "Orvanta Host"});
        sim->putWindow(SimWindow{60, self, "Cover", {{0, 0}, {800, 600}}, 0, true, {1}});
        sim->putWindow(SimWindow{50, 502, "Helper", {{0, 0}, {400, 300}}, 0, true, {1}});
        SimWindow minimized{42, 501, "Old", {{100, 100}, {800, 600}}, 0, false, {1}};
        minimized.minimized = true;
        sim->putWindow(minimized);
        sim->putWindow(SimWindow{41, 501, "Away", {{1920, 0}, {1280, 800}}, 0, false, {3}});
        // Windows put later stand further forward, so 40 comes before 41 in lists and is the one
        // in use.
        sim->putWindow(SimWindow{40, 501, "Shopping", {{100, 100}, {800, 600}}, 0, true, {1}});
        sim->setFront(501);
    }

    std::vector<WindowNumber> listed(DisplayID device = 0) const {
        std::vector<WindowNumber> numbers;
        for (const auto& entry : ax.windowList(device))
            numbers.push_back(entry.id);
        return numbers;
    }

    std::shared_ptr<SimDesktop> sim;
    // Members are initialised before the constructor's body has made `sim`, so this starts on a
    // throwaway desktop and SetUp replaces it with the real one.
    WindowAX ax{SimDesktop::make()->services(), self};

    void SetUp() override { ax = WindowAX(sim->services(), self); }
};

TEST_F(WindowAXTest, AUsersWindowIsAnotherRegularAppsAtLeast200By150) {
    const struct {
        Pid pid;
        std::int64_t layer;
        Size size;
        bool listable;
    } cases[] = {
        {501, 0, {200, 150}, true},  {501, 0, {199, 150}, false}, {501, 0, {200, 149}, false},
        {501, 3, {800, 600}, false}, {502, 0, {800, 600}, false}, {self, 0, {800, 600}, false},
        {999, 0, {800, 600}, false},
    };
    for (const auto& c : cases) {
        const WindowAX::ServerWindow window{c.pid, Rect{{0, 0}, c.size}, {}, c.layer, true};
        EXPECT_EQ(ax.listable(window), c.listable) << c.pid << " " << c.size.width;
    }
}

TEST_F(WindowAXTest, FrameTextCutsToWholePoints) {
    // Cut toward zero, not down: -20.5 becomes -20, where rounding down would give -21. Monitor 2
    // starts at x 1920, so it is named although the top edge lies above it.
    EXPECT_EQ(ax.frameText(Rect{{1930.9, -20.5}, {800, 600.4}}), "1930,-20 800×600 on display 2");
    // A frame that touches no display is given display 0.
    EXPECT_EQ(ax.frameText(Rect{{-5000, 0}, {10, 10}}), "-5000,0 10×10 on display 0");
    EXPECT_EQ(ax.frameText(std::nullopt), "nowhere Accessibility says");
}

TEST_F(WindowAXTest, TheListForTheDeviceHoldsTheUsersWindowsInWireForm) {
    // The minimised 42, the helper's 50 and this process's own 60 are left out.
    EXPECT_EQ(listed(), (std::vector<WindowNumber>{40, 41}));
    const auto list = ax.windowList(0);
    EXPECT_EQ(list[0].place, WindowList::Place::monitor);
    EXPECT_EQ(list[0].app, "Notes");
    EXPECT_FALSE(list[0].fullScreen);
    // Off screen and not on the device's display: in another Space; its bounds are its
    // display's, so it counts as full screen.
    EXPECT_EQ(list[1].place, WindowList::Place::space);
    EXPECT_TRUE(list[1].fullScreen);
    // The same window 41, off screen as before; only the display asked about has changed, and its
    // frame lies on that one.
    EXPECT_EQ(ax.windowList(2)[1].place, WindowList::Place::device);

    // A window the app does not show to accessibility needs a title.
    auto hidden = sim->window(40).value();
    hidden.accessible = false;
    sim->putWindow(hidden);
    EXPECT_EQ(listed(), (std::vector<WindowNumber>{40, 41}));
    hidden.title = "";
    sim->putWindow(hidden);
    EXPECT_EQ(listed(), (std::vector<WindowNumber>{41}));

    sim->setWindowListReadable(false);
    EXPECT_TRUE(listed().empty());
}

TEST_F(WindowAXTest, AnUnreadableListIsNotAGoneWindow) {
    EXPECT_EQ(ax.lookup(40).state, WindowAX::Lookup::State::present);
    EXPECT_EQ(ax.serverWindow(40)->title, "Shopping");
    EXPECT_EQ(ax.lookup(77).state, WindowAX::Lookup::State::gone);
    // 0 is never a window's number, so it counts as gone rather than unknown.
    EXPECT_EQ(ax.lookup(0).state, WindowAX::Lookup::State::gone);
    sim->setWindowListReadable(false);
    // Callers rely on the difference: gone settles what is owed for a window, unknown must not.
    EXPECT_EQ(ax.lookup(40).state, WindowAX::Lookup::State::unknown);
    EXPECT_FALSE(ax.serverWindow(40));
}

TEST_F(WindowAXTest, TheWindowInUseIsTheFrontAppsFrontWindow) {
    EXPECT_EQ(ax.windowInUse(), 40u);
    // Nothing of the front app on screen: the first listable one anywhere.
    sim->setFront(502);
    sim->removeWindow(40);
    // The helper's window 50 is not listable, so the search leaves the front app and settles for
    // 41, although that one is off screen in another Space.
    EXPECT_EQ(ax.windowInUse(), 41u);
}

TEST_F(WindowAXTest, FramesAreWrittenSizePositionSize) {
    const auto window = SimDesktop::windowElement(501, 40);
    // The answer collects the errors of the writes, so empty means that all of them went through.
    EXPECT_TRUE(ax.setFrame(window, Rect{{1930, 10}, {500, 400}}).empty());
    EXPECT_EQ(ax.frame(window), (Rect{{1930, 10}, {500, 400}}));
    EXPECT_EQ(ax.serverWindow(40)->frame, (Rect{{1930, 10}, {500, 400}}));

    auto refusing = sim->window(40).value();
    refusing.refusesFrames = true;
    sim->putWindow(refusing);
    // One error for each of the three writes: a failed one does not stop those after it.
    EXPECT_EQ(ax.setFrame(window, Rect{{0, 0}, {500, 400}}),
              (std::vector<int>{AXError::cannotComplete, AXError::cannotComplete,
                                AXError::cannotComplete}));
    EXPECT_FALSE(ax.frame(SimDesktop::windowElement(501, 99)));
    EXPECT_EQ(ax.appName(window), "Notes");
    EXPECT_EQ(ax.appName(SimDesktop::windowElement(777, 1)), "an app");
}

TEST_F(WindowAXTest, WithoutWindowNumbersWindowsAreMatchedByFrameAndTitle) {
    const auto shopping = SimDesktop::windowElement(501, 40);
    EXPECT_TRUE(ax.sameWindow(shopping, 40));
    EXPECT_FALSE(ax.sameWindow(shopping, 41));
    // No window here has so high a number, yet the answer is true, while 41, a real window's
    // number, gives false. Numbers made up for windows without one count down from 0xFFFFFFFF and
    // so lie above this value.
    EXPECT_TRUE(ax.sameWindow(shopping, 0xF0000000));
    EXPECT_EQ(ax.accessibilityWindows(501).minimized, (std::set<WindowNumber>{42}));

    Log::Capture log;
    sim->setWindowNumbersKnown(false);
    const Rect frame{{100, 100}, {800, 600}};
    // The minimised window "Old" shares the frame, but not the title.
    EXPECT_EQ(ax.windowNumber(shopping, frame), 40u);
    auto twin = sim->window(42).value();
    twin.title = "Shopping";
    sim->putWindow(twin);
    // Two windows now share frame and title, and 0 says that no number can be told rather than
    // picking one.
    EXPECT_EQ(ax.windowNumber(shopping, frame), 0u);
    // The same question was answered false while numbers were known; without them a different
    // number no longer rules a window out.
    EXPECT_TRUE(ax.sameWindow(shopping, 41));
    EXPECT_TRUE(ax.accessibilityWindows(501).showing.empty());
    // Without numbers only frames tell: two windows of one frame are none.
    EXPECT_FALSE(ax.find(40, ax.listed(ax.appWindows(501)), frame));
    // 41 is the only one with this frame, so the frame alone finds it.
    EXPECT_EQ(ax.find(41, ax.listed(ax.appWindows(501)), Rect{{1920, 0}, {1280, 800}}),
              SimDesktop::windowElement(501, 41));
    // Many calls above met the missing numbers, but the line must not be repeated for each.
    EXPECT_LE(log.count("host: _AXUIElementGetWindow is missing on this macOS — windows are "
                        "matched by frame and title"),
              1u);
}

TEST_F(WindowAXTest, WindowMenuItemsNameTheWindowButNeverAMinimisedOne) {
    auto twin = sim->window(42).value();
    twin.title = "Shopping";
    sim->putWindow(twin);
    const auto items = ax.windowMenuItems(501, 40, "Shopping");
    // The menu marks the twin as minimised, so its item is dropped although the title fits.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(ax.string(items[0], "AXTitle"), "Shopping");

    // An app that does not mark its minimised windows: both items, in the menu's order.
    twin.unmarkedWhenMinimized = true;
    sim->putWindow(twin);
    EXPECT_EQ(ax.windowMenuItems(501, 40, "Shopping").size(), 2u);
    EXPECT_TRUE(ax.windowMenuItems(999, 40, "Shopping").empty());
}

} // namespace
} // namespace orvanta
