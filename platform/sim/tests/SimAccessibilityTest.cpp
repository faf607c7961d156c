/*
 * Drives the simulated desktop through its accessibility side: elements for apps and windows are
 * read, written and pressed, and the outcome is checked through the elements and the desktop's own
 * window list. Each test starts from the same fixture, whose timeline stands still until it is
 * advanced, so notices and animations arrive only then. Notices about the app with pid 501 gather
 * in a list that the tests inspect.
 */
#include "platform/sim/SimDesktop.h"
#include "platform/sim/tests/SimTimeline.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Two monitors side by side; Notes with two windows (one minimised, same title as the other's
// twin in the menu), Mail with one.
class SimAccessibility : public ::testing::Test {
protected:
    SimAccessibility() {
        auto scene = SimScene::standard();
        SimDisplay second = scene.displays.front();
        second.id = 2;
        second.main = false;
        second.bounds = Rect{{1920, 0}, {1280, 800}};
        scene.displays.push_back(second);
        sim = SimDesktop::make(scene);
        sim->bind(time.timing());
        sim->putApp(SimApp{501, "Notes"});
        sim->putApp(SimApp{502, "Mail"});
        SimWindow shopping{40, 501, "Shopping", {{100, 100}, {800, 600}}, 0, true, {1}};
        sim->putWindow(shopping);
        SimWindow twin{41, 501, "Shopping", {{120, 120}, {800, 600}}, 0, false, {1}};
        twin.minimized = true;
        sim->putWindow(twin);
        // At x 2000 this window lies on the second monitor, which spans 1920 to 3200; the
        // full-screen and offline tests rely on that.
        sim->putWindow(SimWindow{50, 502, "Inbox", {{2000, 100}, {900, 600}}, 0, true, {1}});
        // Delivers the created notices of the windows above before anyone listens; otherwise the
        // tests' counts would include them.
        time.advance(0);
        // What comes back is the function that ends the observation, kept so that a test can call
        // it.
        observer = sim->observeWindows(501, [this](const std::string& notice, AXElement e) {
            notices.emplace_back(notice, e);
        });
    }

    AXRead read(AXElement e, const std::string& attribute) { return sim->read(e, attribute); }
    AXElement app(Pid pid) { return sim->application(pid, 0.5); }
    AXElement window(WindowNumber number, Pid pid = 501) {
        return SimDesktop::windowElement(pid, number);
    }
    std::vector<AXElement> list(AXElement e, const std::string& attribute) {
        return std::get<std::vector<AXElement>>(read(e, attribute).value);
    }
    // The Window menu's items as title and mark.
    std::vector<std::pair<std::string, std::string>> windowMenu(Pid pid = 501) {
        // The bar's second child stands for the Window menu, and that child's first child is the
        // menu holding the items.
        const auto bar = std::get<AXElement>(read(app(pid), "AXMenuBar").value);
        const auto menu = list(list(bar, "AXChildren").at(1), "AXChildren").at(0);
        std::vector<std::pair<std::string, std::string>> items;
        for (const auto item : list(menu, "AXChildren")) {
            // An error here is taken as no mark and becomes an empty string.
            const auto mark = read(item, "AXMenuItemMarkChar");
            items.emplace_back(std::get<std::string>(read(item, "AXTitle").value),
                               mark.error == 0 ? std::get<std::string>(mark.value) : "");
        }
        return items;
    }
    // The index counts each entry, the untitled one at 2 included, so the windows begin at 3.
    AXElement windowMenuItem(std::size_t index, Pid pid = 501) {
        const auto bar = std::get<AXElement>(read(app(pid), "AXMenuBar").value);
        const auto menu = list(list(bar, "AXChildren").at(1), "AXChildren").at(0);
        return list(menu, "AXChildren").at(index);
    }

    // Declared ahead of the desktop that schedules on it, so it is destroyed after it.
    test::SimTimeline time;
    std::shared_ptr<SimDesktop> sim;
    std::optional<std::function<void()>> observer;
    std::vector<std::pair<std::string, AXElement>> notices;
};

TEST_F(SimAccessibility, AFrameSetThroughAccessibilityIsTheOneListed) {
    EXPECT_EQ(sim->write(window(40), "AXSize", Size{500, 400}), AXError::success);
    EXPECT_EQ(sim->write(window(40), "AXPosition", Point{2100, 50}), AXError::success);
    const auto listed = sim->windowListOf(40).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bounds, (Rect{{2100, 50}, {500, 400}}));
    EXPECT_EQ(std::get<Point>(read(window(40), "AXPosition").value), (Point{2100, 50}));

    // Notices reach the observer on the main thread, later.
    EXPECT_TRUE(notices.empty());
    time.advance(0);
    // One notice for each write, in the order they were made.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].first, "AXWindowResized");
    EXPECT_EQ(notices[1], std::make_pair(std::string("AXWindowMoved"), window(40)));

    (*observer)();
    // The observation has ended, so the move adds nothing and the count stays at two.
    sim->moveWindow(40, Rect{{0, 0}, {500, 400}});
    time.advance(0);
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(SimAccessibility, AppsAnswerWithTheirWindowsAndFocus) {
    // Window 41 was put last and so comes first.
    EXPECT_EQ(list(app(501), "AXWindows"), (std::vector<AXElement>{window(41), window(40)}));
    // The minimised window is not the focused one.
    EXPECT_EQ(std::get<AXElement>(read(app(501), "AXFocusedWindow").value), window(40));
    EXPECT_EQ(std::get<bool>(read(window(41), "AXMinimized").value), true);
    EXPECT_EQ(std::get<std::string>(read(window(40), "AXSubrole").value), "AXStandardWindow");
    WindowNumber number = 0;
    EXPECT_EQ(sim->windowNumber(window(40), number), AXError::success);
    EXPECT_EQ(number, 40u);
    // Number and pid must agree: 50 belongs to 502, so the same number under 501 has no owner.
    EXPECT_EQ(sim->owner(window(50, 502)), 502);
    EXPECT_FALSE(sim->owner(window(50, 501)));
}

TEST_F(SimAccessibility, QuirksAnswerWithTheirErrors) {
    // A window is changed by copying it, setting a flag and putting it back; the same number
    // replaces the old one in place.
    auto refusing = sim->window(40).value();
    refusing.refusesFrames = true;
    sim->putWindow(refusing);
    EXPECT_EQ(sim->write(window(40), "AXPosition", Point{0, 0}), AXError::cannotComplete);
    EXPECT_EQ(sim->window(40)->bounds.origin, (Point{100, 100}));

    auto dead = sim->window(41).value();
    dead.deadElement = true;
    sim->putWindow(dead);
    // Only the element is dead: the window list still has the window.
    EXPECT_EQ(read(window(41), "AXPosition").error, AXError::invalidElement);
    EXPECT_TRUE(sim->windowListOf(41)->size() == 1);

    sim->removeWindow(50);
    EXPECT_EQ(read(window(50, 502), "AXTitle").error, AXError::invalidElement);
    // The list itself is readable, so a removed window gives an empty list and not a missing one.
    EXPECT_TRUE(sim->windowListOf(50)->empty());

    auto silent = SimApp{502, "Mail"};
    silent.answers = false;
    sim->putApp(silent);
    EXPECT_EQ(read(app(502), "AXWindows").error, AXError::cannotComplete);

    sim->setWindowNumbersKnown(false);
    WindowNumber number = 0;
    EXPECT_NE(sim->windowNumber(window(40), number), AXError::success);
    EXPECT_FALSE(sim->windowNumbersKnown());
}

TEST_F(SimAccessibility, FullScreenChangesAfterTheAnimation) {
    sim->write(window(50, 502), "AXFullScreen", true);
    // The change takes 0.8 seconds, so 0.79 is just too early and the next 0.01 completes it.
    time.advance(0.79);
    EXPECT_FALSE(std::get<bool>(read(window(50, 502), "AXFullScreen").value));
    time.advance(0.01);
    EXPECT_TRUE(std::get<bool>(read(window(50, 502), "AXFullScreen").value));
    // The window fills the monitor it was on, not the main one.
    EXPECT_EQ(sim->window(50)->bounds, (Rect{{1920, 0}, {1280, 800}}));
    // A full-screen window keeps its frame.
    EXPECT_EQ(sim->write(window(50, 502), "AXPosition", Point{0, 0}), AXError::cannotComplete);

    sim->write(window(50, 502), "AXFullScreen", false);
    time.advance(0.8);
    // Leaving gives back the frame from before, which was kept through the change.
    EXPECT_EQ(sim->window(50)->bounds, (Rect{{2000, 100}, {900, 600}}));
}

TEST_F(SimAccessibility, FullScreenCanLandElsewhereOnceOrNever) {
    auto wandering = sim->window(50).value();
    // One time elsewhere: the first change lands on the main display, and after leaving, the
    // second lands on the window's own.
    wandering.fullScreenElsewhere = 1;
    sim->putWindow(wandering);
    sim->write(window(50, 502), "AXFullScreen", true);
    time.advance(0.8);
    EXPECT_EQ(sim->window(50)->bounds, (Rect{{0, 0}, {1920, 1080}}));
    sim->write(window(50, 502), "AXFullScreen", false);
    time.advance(0.8);
    sim->write(window(50, 502), "AXFullScreen", true);
    time.advance(0.8);
    EXPECT_EQ(sim->window(50)->bounds, (Rect{{1920, 0}, {1280, 800}}));

    auto stubborn = sim->window(40).value();
    stubborn.refusesFullScreen = true;
    sim->putWindow(stubborn);
    sim->write(window(40), "AXFullScreen", true);
    // Far longer than the 0.8 seconds a change takes, so this is a refusal and not a delay.
    time.advance(5);
    EXPECT_FALSE(sim->window(40)->fullScreen);
}

TEST_F(SimAccessibility, TheWindowMenuBringsItsWindowForward) {
    using Item = std::pair<std::string, std::string>;
    EXPECT_EQ(
        windowMenu(),
        (std::vector<Item>{
            {"Minimize", ""}, {"Zoom", ""}, {"", ""}, {"Shopping", "\u25C6"}, {"Shopping", ""}}));
    const auto minimize = windowMenuItem(0);
    EXPECT_EQ(std::get<std::string>(read(minimize, "AXMenuItemCmdChar").value), "M");
    EXPECT_EQ(std::get<std::int64_t>(read(minimize, "AXMenuItemCmdModifiers").value), 0);

    std::vector<Pid> activated;
    const auto stop = sim->observeApps({}, [&](Pid pid) { activated.push_back(pid); });
    sim->setFront(502);
    time.advance(0);
    // Drops Mail's own activation so that what follows comes from the press alone.
    activated.clear();
    notices.clear();
    // The minimised twin's item: it comes back from the Dock, in front, and its app follows once
    // its activation has taken effect.
    EXPECT_EQ(sim->perform(windowMenuItem(3), "AXPress"), AXError::success);
    EXPECT_FALSE(sim->window(41)->minimized);
    EXPECT_TRUE(sim->window(41)->onScreen);
    EXPECT_EQ(std::get<AXElement>(read(app(501), "AXFocusedWindow").value), window(41));
    // Two steps of 0.05 bracket the activation delay: Mail is still in front after the first
    // although the window has already come back, and Notes leads after the second.
    time.advance(0.05);
    EXPECT_EQ(sim->frontmostApp(), 502);
    EXPECT_TRUE(activated.empty());
    time.advance(0.05);
    EXPECT_EQ(sim->frontmostApp(), 501);
    EXPECT_EQ(activated, (std::vector<Pid>{501}));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "AXWindowDeminiaturized");
    stop();

    // An app that marks nothing: the minimised window's item looks like any other.
    auto unmarked = sim->window(40).value();
    // Window 40 is minimised now, so its entry at index 4 would carry the diamond if not for the
    // second flag.
    unmarked.minimized = true;
    unmarked.unmarkedWhenMinimized = true;
    sim->putWindow(unmarked);
    EXPECT_EQ(windowMenu().at(4), (Item{"Shopping", ""}));
}

TEST_F(SimAccessibility, AVanishedDisplaysWindowsGoToTheMainOne) {
    sim->setOnline(2, false);
    // The window keeps its size and goes to the main display's corner, from 2000, 100 to 0, 0;
    // window 40 was on that display already and doesn't move.
    EXPECT_EQ(sim->window(50)->bounds, (Rect{{0, 0}, {900, 600}}));
    EXPECT_EQ(sim->window(40)->bounds.origin, (Point{100, 100}));
}

TEST_F(SimAccessibility, NewAppsAndWindowsAreNoticed) {
    std::vector<Pid> launched;
    const auto stop = sim->observeApps([&](Pid pid) { launched.push_back(pid); }, {});
    // Preview sends a launch and the new window a created notice; putting either again under the
    // same number would send none.
    sim->putApp(SimApp{503, "Preview"});
    sim->putWindow(SimWindow{42, 501, "List", {{0, 0}, {400, 300}}, 0, true, {1}});
    time.advance(0);
    EXPECT_EQ(launched, (std::vector<Pid>{503}));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_pair(std::string("AXWindowCreated"), window(42)));
    stop();
}

} // namespace
} // namespace orvanta
