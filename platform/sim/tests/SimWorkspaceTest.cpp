/*
 * Checks the desktop's apps, windows and Spaces: how windows are listed, how apps open and go
 * away, and how keys and moves change Spaces. The first fixture sets up two apps with four
 * windows; the second adds three Spaces and a pointer on the display, for the tests that press
 * Control+arrow. Opening an app and bringing a virtual display online are deferred, so those tests
 * advance the timeline before they look at the result.
 */
#include "platform/sim/SimDesktop.h"
#include "platform/sim/tests/SimTimeline.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

class SimWorkspace : public ::testing::Test {
protected:
    SimWorkspace() {
        sim->bind(time.timing());
        sim->putApp(SimApp{501, "Mail", "com.example.Mail", true, false, true, true,
                           Image{1, 1, {1, 2, 3, 4}}, std::nullopt});
        // Files owns the desktop and has neither a bundle id nor an icon. The last text is the
        // error that opening it answers with.
        sim->putApp(SimApp{502, "Files", std::nullopt, true, true, true, false, std::nullopt,
                           "it is busy"});
        // Of windows in the same layer, the one put later stands in front, so the order of these
        // calls matters to the list tests.
        sim->putWindow(SimWindow{40, 501, "Inbox", {{0, 0}, {800, 600}}, 0, true, {1}});
        sim->putWindow(SimWindow{41, 501, "Draft", {{0, 0}, {400, 300}}, 0, false, {2}});
        sim->putWindow(
            SimWindow{42, 502, "Desktop", {{0, 0}, {1920, 1080}}, -2147483623, true, {1}});
        sim->putWindow(SimWindow{43, 502, "Menu", {{0, 0}, {100, 20}}, 25, true, {1}});
    }

    // The window list must be readable when this is called, as an empty answer has no value to
    // take.
    std::vector<WindowNumber> numbers(bool onScreenOnly) const {
        std::vector<WindowNumber> list;
        const auto windows = sim->windowList(onScreenOnly).value();
        for (const auto& window : windows)
            list.push_back(window.number);
        return list;
    }

    // Declared first so that it outlives the desktop, whose timing functions point at it.
    test::SimTimeline time;
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
};

TEST_F(SimWorkspace, ListsWindowsFrontToBackWithoutTheDesktopsOwn) {
    // The menu, 43, leads because of its higher layer, and 41 was put after 40. The desktop's own
    // window, 42, is left out.
    EXPECT_EQ(numbers(false), (std::vector<WindowNumber>{43, 41, 40}));
    EXPECT_EQ(numbers(true), (std::vector<WindowNumber>{43, 40}));
    // The off-screen draft counts as well.
    EXPECT_EQ(sim->accessibleWindowCount(501), 2u);
    // Neither the desktop's window nor the menu counts, which gives a real 0. An unknown process
    // gives no answer at all.
    EXPECT_EQ(sim->accessibleWindowCount(502), 0u);
    EXPECT_FALSE(sim->accessibleWindowCount(999));
    sim->setWindowListReadable(false);
    EXPECT_FALSE(sim->windowList(true));
}

TEST_F(SimWorkspace, OpeningAnAppBringsItToTheFrontLater) {
    sim->unhide(501);
    EXPECT_FALSE(sim->scene().apps[0].hidden);
    std::vector<std::optional<std::string>> answers;
    sim->open(501, [&](std::optional<std::string> error) { answers.push_back(error); });
    // Opening only queues the work: at this point neither the front nor the callback has been
    // touched.
    EXPECT_FALSE(sim->frontmostApp());
    EXPECT_TRUE(answers.empty());
    // Its activation takes a moment.
    time.advance(0.05);
    EXPECT_FALSE(sim->frontmostApp());
    EXPECT_TRUE(answers.empty());
    time.advance(0.05);
    EXPECT_EQ(sim->frontmostApp(), 501);
    // An empty answer means that the app opened without an error.
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt}));

    sim->open(502, [&](std::optional<std::string> error) { answers.push_back(error); });
    sim->open(777, [&](std::optional<std::string> error) { answers.push_back(error); });
    time.advance(0.1);
    // Both requests failed, so Mail keeps the front.
    EXPECT_EQ(sim->frontmostApp(), 501);
    // Failures are answered through the callback too. Index 0 is Mail's earlier answer, 1 belongs
    // to Files and the last one to the unknown 777.
    EXPECT_EQ(answers.back(), "the app is gone");
    EXPECT_EQ(answers[1], "it is busy");
}

TEST_F(SimWorkspace, IconsAreCountedAsTheyAreRead) {
    EXPECT_EQ(sim->appIcon(501), (Image{1, 1, {1, 2, 3, 4}}));
    EXPECT_FALSE(sim->appIcon(502));
    // The read that found no icon is counted like the one that did.
    EXPECT_EQ(sim->iconReads(), 2u);
}

TEST_F(SimWorkspace, RemovingAnAppTakesItsWindowsAndTheFront) {
    // The app has to be in front first, to show that its removal clears the front and does not
    // pass it on to Mail.
    sim->setFront(502);
    sim->removeApp(502);
    EXPECT_FALSE(sim->frontmostApp());
    EXPECT_EQ(numbers(false), (std::vector<WindowNumber>{41, 40}));
}

TEST_F(SimWorkspace, SpacesAndHotKeys) {
    EXPECT_EQ(sim->displaySpaces(1), (DisplaySpaces{{1}, 1}));
    EXPECT_EQ(sim->windowSpaces(41), (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(sim->windowSpaces(99));
    // A hot key has three states: not set, on and off. Setting it to nullopt further down brings
    // back the first.
    EXPECT_FALSE(sim->hotKeyEnabled("79"));
    sim->setHotKey("79", true);
    sim->setHotKey("81", false);
    EXPECT_EQ(sim->hotKeyEnabled("79"), true);
    EXPECT_EQ(sim->hotKeyEnabled("81"), false);
    sim->setHotKey("79", std::nullopt);
    EXPECT_FALSE(sim->hotKeyEnabled("79"));
    sim->setSpacesReadable(false);
    // With Spaces unreadable, even the known display and window that answered above give nothing.
    EXPECT_FALSE(sim->displaySpaces(1));
    EXPECT_FALSE(sim->windowSpaces(41));
}

// Adds to the two apps a display with Spaces 1, 2 and 3 that shows the middle one, so a move in
// either direction would be seen.
class SimSpaceKeys : public SimWorkspace {
protected:
    SimSpaceKeys() {
        auto display = sim->displays().front();
        display.spaces = {1, 2, 3};
        display.currentSpace = 2;
        sim->putDisplay(display);
        // The arrows act on the display under the pointer, so it has to lie on display 1.
        sim->setCursor({100, 100});
    }

    // Control+arrow as the host posts it: the arrow's flags carry the keypad and function bits.
    void press(std::uint16_t keyCode, std::uint64_t flags = 0xA40000,
               std::optional<Pid> target = std::nullopt, bool autoRepeat = false) {
        InputEvent down;
        down.type = InputEvent::Type::keyDown;
        down.keyCode = keyCode;
        down.flags = flags;
        down.target = target;
        down.autoRepeat = autoRepeat;
        sim->post(down);
        auto up = down;
        up.type = InputEvent::Type::keyUp;
        sim->post(up);
    }

    // Display 1 must be there and its Spaces readable.
    std::optional<std::uint64_t> current() const { return sim->displaySpaces(1)->current; }

    static constexpr std::uint16_t left = 123;
    static constexpr std::uint16_t right = 124;
};

TEST_F(SimSpaceKeys, ControlArrowsMoveTheDisplayUnderThePointerUpToItsEnds) {
    press(left);
    EXPECT_EQ(current(), 1u);
    // Already at the first Space: the press does nothing and does not wrap round to the last.
    press(left);
    EXPECT_EQ(current(), 1u);
    press(right);
    press(right);
    EXPECT_EQ(current(), 3u);
    press(right);
    EXPECT_EQ(current(), 3u);
    // Off the desktop, no display is under the pointer.
    sim->setCursor({-50, -50});
    press(left);
    EXPECT_EQ(current(), 3u);
}

TEST_F(SimSpaceKeys, OtherKeysModifiersTargetsRepeatsAndHotKeysOffMoveNothing) {
    // The flags vary the accepted 0xA40000: 0xA00000 lacks the Control bit 0x40000, 0xA60000 adds
    // 0x20000 for Shift and 0xB40000 adds 0x100000 for Command. Control must therefore be the only
    // one of these held.
    const struct {
        const char* what;
        std::uint16_t keyCode;
        std::uint64_t flags;
        std::optional<Pid> target;
        bool autoRepeat;
    } cases[] = {
        {"no modifier", left, 0xA00000, std::nullopt, false},
        {"with shift", left, 0xA60000, std::nullopt, false},
        {"with command", right, 0xB40000, std::nullopt, false},
        {"up arrow", 126, 0xA40000, std::nullopt, false},
        {"to one process", left, 0xA40000, 501, false},
        {"a repeat", left, 0xA40000, std::nullopt, true},
    };
    for (const auto& c : cases) {
        press(c.keyCode, c.flags, c.target, c.autoRepeat);
        EXPECT_EQ(current(), 2u) << c.what;
    }
    // Hot key 79 governs the left arrow and 81 the right. The tests above moved with neither set,
    // so only an explicit false blocks an arrow.
    sim->setHotKey("79", false);
    press(left);
    EXPECT_EQ(current(), 2u);
    sim->setHotKey("79", true);
    sim->setHotKey("81", false);
    press(left);
    EXPECT_EQ(current(), 1u);
    press(right);
    EXPECT_EQ(current(), 1u);
}

TEST_F(SimSpaceKeys, WindowsShowWithTheirSpace) {
    // The fixture starts on Space 2, so Space 1 is shown first.
    sim->showSpace(1, 1);
    // 40 is on Space 1, 41 on Space 2; the desktop's own 42 and the menu 43 too are on Space 1.
    EXPECT_EQ(numbers(true), (std::vector<WindowNumber>{43, 40}));
    press(right);
    // The draft was put as off screen; showing its Space brings it on screen.
    EXPECT_EQ(numbers(true), (std::vector<WindowNumber>{41}));
    press(left);
    EXPECT_EQ(numbers(true), (std::vector<WindowNumber>{43, 40}));
    // A Space the display does not have is never shown.
    sim->showSpace(1, 9);
    EXPECT_EQ(current(), 1u);
}

TEST_F(SimSpaceKeys, AVirtualDisplayHasASpaceOfItsOwnThatWindowsMovedThereJoin) {
    const auto id = sim->makeVirtualDisplay(VirtualDisplayDescriptor{
                                                "Virtual", 3400, 3400, {272, 189}, 7, 8, 1})
                        .value();
    ASSERT_TRUE(
        sim->applyVirtualSettings(id, VirtualDisplaySettings{true, {{1180, 820, 60}}}));
    // Advancing by 0 runs the work already due, after which the new display's Spaces can be asked
    // for.
    time.advance(0);
    const auto spaces = sim->displaySpaces(id).value();
    ASSERT_EQ(spaces.order.size(), 1u);
    EXPECT_EQ(spaces.current, spaces.order.front());
    // Ids 1 to 3 belong to the main display, and a shared id would tie the two displays' windows
    // together.
    EXPECT_GT(spaces.order.front(), 3u);

    // The Draft window, off screen on Space 2, is taken to the device's display.
    const auto draft = SimDesktop::windowElement(501, 41);
    // The main display is 1920 wide, so x 2000 lies beyond it, on the virtual one.
    ASSERT_EQ(sim->write(draft, "AXPosition", Point{2000, 100}), AXError::success);
    EXPECT_EQ(sim->windowSpaces(41), spaces.order);
    // The new display shows its only Space, so a window that joins it becomes visible.
    EXPECT_TRUE(sim->window(41)->onScreen);
    // Moved within its display, a window keeps its Space.
    ASSERT_EQ(sim->write(draft, "AXPosition", Point{2100, 100}), AXError::success);
    // The same rule through the direct call, for a window on the main display.
    sim->moveWindow(40, {{10, 10}, {800, 600}});
    EXPECT_EQ(sim->windowSpaces(40), (std::vector<std::uint64_t>{1}));
}

} // namespace
} // namespace orvanta
