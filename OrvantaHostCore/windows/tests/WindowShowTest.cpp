/*
 * Tests how WindowShow brings a window to the device's display, using flags in place of a real
 * desktop. The fixture fills WindowShow's closures with small coroutines that read or change these
 * flags, most of them noting the call. bring() then moves a manual clock until the work ends, so
 * waits of seconds take no real time. A test sets its flags first, then compares the outcome, the
 * step texts and the recorded calls.
 */
#include "OrvantaHostCore/windows/WindowShow.h"
#include "OrvantaHostCore/runtime/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Steps = std::vector<std::string>;
constexpr DisplayID monitor = 1;
constexpr DisplayID device = 9;

// One window in a scripted world: where it is, how many Spaces away, and what each closure
// does to it. Every call is recorded.
class WindowShowTest : public ::testing::Test {
protected:
    WindowShowTest() {
        show.seen = [this](WindowNumber) -> QCoro::Task<std::optional<WindowShow::Seen>> {
            calls.push_back("seen");
            if (gone)
                co_return std::nullopt;
            // The window is on screen only at distance 0, and with hiddenForever not even then.
            co_return WindowShow::Seen{spaces == 0 && !hiddenForever, onDevice,
                                       onDevice ? device : monitor, fullScreen};
        };
        show.spaceDistance = [this](WindowNumber) -> QCoro::Task<std::optional<std::int64_t>> {
            if (!distanceKnown)
                co_return std::nullopt;
            co_return spaces;
        };
        // A positive step goes right and brings a window on the right nearer: from distance 2, a
        // step of 1 leaves 1. A refused press returns before it is recorded, so presses holds just
        // the accepted ones.
        show.pressSpace = [this](DisplayID, std::int64_t step) -> QCoro::Task<bool> {
            if (!keysOn)
                co_return false;
            presses.push_back(step);
            pressedAt.push_back(scheduler->now());
            if (spacesMove)
                spaces -= step;
            co_return true;
        };
        // The window reaches the current Space even when menuWorks is false, so such a test fails
        // on the returned value alone. The stop is set in here so that it falls between the menu
        // and the take.
        show.menu = [this](WindowNumber, bool wantOnDevice) -> QCoro::Task<bool> {
            calls.push_back(wantOnDevice ? "menu on device" : "menu");
            if (stopAfterMenu)
                stopped = true;
            spaces = 0;
            co_return menuWorks;
        };
        show.take = [this](WindowNumber) -> QCoro::Task<bool> {
            calls.push_back(darkNow ? "take in the dark" : "take");
            onDevice = true;
            co_return true;
        };
        show.raise = [this](WindowNumber) -> QCoro::Task<void> {
            calls.push_back("raise");
            co_return;
        };
        // darkNow is true just while the body runs, which is how take can record whether it was
        // called in the dark.
        show.dimmed = [this](DisplayID, WindowShow::Body body) -> QCoro::Task<bool> {
            darkNow = true;
            const bool result = co_await body();
            darkNow = false;
            co_return result;
        };
        show.stopped = [this] { return stopped; };
    }

    std::pair<bool, Steps> bring() {
        // The result is shared with the coroutine, so neither side depends on the other's
        // lifetime. The starting text makes a run that hangs fail with a readable step.
        auto got = std::make_shared<std::pair<bool, Steps>>(false, Steps{"never finished"});
        // The lambda captures nothing and gets all it needs as parameters: it is a temporary, and
        // the coroutine may still be suspended after it is gone, while parameters live in the
        // coroutine's own frame.
        auto task = [](QCoro::Task<std::pair<bool, Steps>> bringing,
                       std::shared_ptr<std::pair<bool, Steps>> into) -> QCoro::Task<void> {
            *into = co_await std::move(bringing);
        }(show.bring(40, waits), got);
        // The bound of 1000 polls turns a wait that never ends into a failed check instead of a
        // stuck test.
        for (int i = 0; !task.isReady() && i < 1000; ++i)
            scheduler->advance(Waits::poll);
        EXPECT_TRUE(task.isReady());
        return *got;
    }
    std::size_t count(const std::string& call) const {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

    // Declared before waits, which is built from it and its clock.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<Waits> waits = std::make_shared<Waits>(scheduler, scheduler->clock());
    WindowShow show;
    bool gone = false;
    bool onDevice = false;
    bool fullScreen = false;
    bool hiddenForever = false;
    std::int64_t spaces = 0;
    bool distanceKnown = true;
    bool spacesMove = true;
    bool keysOn = true;
    bool menuWorks = true;
    bool stopAfterMenu = false;
    bool stopped = false;
    bool darkNow = false;
    std::vector<std::string> calls;
    std::vector<std::int64_t> presses;
    std::vector<double> pressedAt;
};

// A stop is noticed before the window is even looked at. A window that is gone ends with the same
// text.
TEST_F(WindowShowTest, StoppedBeforeAnythingAsksNothing) {
    stopped = true;
    EXPECT_EQ(bring(), std::make_pair(false, Steps{"gone, or stopped"}));
    EXPECT_TRUE(calls.empty());
    stopped = false;
    gone = true;
    EXPECT_EQ(bring(), std::make_pair(false, Steps{"gone, or stopped"}));
}

TEST_F(WindowShowTest, AWindowAlreadyOnTheDevicesDisplayIsRaised) {
    onDevice = true;
    EXPECT_EQ(bring(), std::make_pair(true, Steps{"raised"}));
    EXPECT_EQ(count("take"), 0u);
    EXPECT_EQ(count("raise"), 1u);
}

TEST_F(WindowShowTest, AWindowOnAMonitorIsTakenInTheDarkOnlyFromFullScreen) {
    EXPECT_EQ(bring(), std::make_pair(true, Steps{"taken over", "raised"}));
    EXPECT_EQ(count("take"), 1u);
    // The first run's take left the window on the device's display, so it is moved back before the
    // second run. The two kinds of take are recorded under different texts and counted apart.
    onDevice = false;
    fullScreen = true;
    EXPECT_EQ(bring(), std::make_pair(true, Steps{"taken over", "raised"}));
    EXPECT_EQ(count("take in the dark"), 1u);
}

TEST_F(WindowShowTest, AWindowTwoSpacesRightIsWalkedToAndTaken) {
    spaces = 2;
    EXPECT_EQ(bring(), std::make_pair(true, Steps{"2 Space step(s)", "taken over", "raised"}));
    EXPECT_EQ(presses, (std::vector<std::int64_t>{1, 1}));
}

// Without a distance the walk goes left blindly, one Space at a time, though the window here lies
// 3 to the right. After four presses the menu brings it and the take follows in the same step.
TEST_F(WindowShowTest, AnUnknownDistanceGoesLeftFourTimesThenToTheWindowMenu) {
    spaces = 3;
    distanceKnown = false;
    spacesMove = false;
    EXPECT_EQ(bring(), std::make_pair(true, Steps{"4 Space step(s) didn't bring it",
                                                  "its Window menu, taken over", "raised"}));
    EXPECT_EQ(presses, (std::vector<std::int64_t>{-1, -1, -1, -1}));
    // Each press waits its full 1.5 s for the window.
    ASSERT_EQ(pressedAt.size(), 4u);
    // The clock moves in steps of Waits::poll, so the gap is not exactly 1.5 s.
    EXPECT_NEAR(pressedAt[1] - pressedAt[0], 1.5, 0.06);
    EXPECT_EQ(count("menu"), 1u);
}

TEST_F(WindowShowTest, AFarWindowIsWalkedAtMostFourSteps) {
    spaces = 6;
    std::vector<std::optional<std::int64_t>> read;
    // A copy of the fixture's closure, held by value in the new one, since assigning to
    // show.spaceDistance replaces the original.
    const auto inner = show.spaceDistance;
    show.spaceDistance = [&, inner](WindowNumber w) -> QCoro::Task<std::optional<std::int64_t>> {
        const auto d = co_await inner(w);
        read.push_back(d);
        co_return d;
    };
    menuWorks = false;
    const auto [shown, steps] = bring();
    EXPECT_FALSE(shown);
    EXPECT_EQ(presses, (std::vector<std::int64_t>{1, 1, 1, 1}));
    // Read at first, then 5, 4, 3, 2 as expected after each press.
    EXPECT_EQ(read, (std::vector<std::optional<std::int64_t>>{6, 5, 4, 3, 2}));
    EXPECT_EQ(steps, (Steps{"4 Space step(s) didn't bring it",
                            "its Window menu, taken over didn't bring it"}));
}

// A refused press is not counted as a step, so the note says 0, and the menu is still tried
// afterwards.
TEST_F(WindowShowTest, ARefusedPressStillWaitsForTheWindow) {
    spaces = 1;
    keysOn = false;
    menuWorks = false;
    const auto [shown, steps] = bring();
    EXPECT_FALSE(shown);
    EXPECT_EQ(steps.front(), "0 Space step(s) didn't bring it");
    EXPECT_TRUE(presses.empty());
}

// The menu succeeds but sets the stop, and the take is then not called. The step reads the same as
// when the menu itself fails.
TEST_F(WindowShowTest, AStopAfterTheMenuKeepsTheTakeFromRunning) {
    spaces = 1;
    keysOn = false;
    stopAfterMenu = true;
    const auto [shown, steps] = bring();
    EXPECT_FALSE(shown);
    EXPECT_EQ(steps.back(), "its Window menu, taken over didn't bring it");
    EXPECT_EQ(count("take") + count("take in the dark"), 0u);
}

// The distance is 0, so no key is pressed. The window is asked for through the menu on the
// device's display and raised once, yet the result is false because it never comes on screen.
TEST_F(WindowShowTest, AWindowThatNeverShowsOnAWalkedDisplayGetsNoSecondWalk) {
    onDevice = true;
    hiddenForever = true;
    EXPECT_EQ(bring(),
              std::make_pair(false, Steps{"0 Space step(s) didn't bring it", "its Window menu",
                                          "never on screen on the device's display"}));
    EXPECT_EQ(count("menu on device"), 1u);
    EXPECT_EQ(count("raise"), 1u);
}

} // namespace
} // namespace orvanta
