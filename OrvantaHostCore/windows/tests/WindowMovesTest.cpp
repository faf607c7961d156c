/*
 * Tests full-screen toggles, raising and display look-ups on a simulated desktop with one app and
 * its window 40. A toggle returns whether it worked and a note with the milliseconds waited and
 * the pause after it. The simulated clock makes these times exact, so the tests compare the whole
 * text.
 */
#include "OrvantaHostCore/testing/SimWindowsFixture.h"

namespace orvanta {
namespace {

class WindowMovesTest : public test::SimWindowsFixture {
protected:
    WindowMovesTest() {
        sim->putApp(SimApp{501, "Notes"});
        sim->putWindow(SimWindow{40, 501, "Shopping", {{100, 100}, {800, 600}}, 0, true, {1}});
        settle();
    }

    std::pair<bool, std::string> toggle(WindowNumber number, bool on, CancelToken token = {}) {
        return result(moves->setFullScreen(element(501, number), on, token));
    }
};

TEST_F(WindowMovesTest, FullScreenIsWaitedForThenPaused) {
    EXPECT_EQ(toggle(40, true), std::make_pair(true, std::string("800 + pause 300")));
    EXPECT_TRUE(sim->window(40)->fullScreen);
    EXPECT_EQ(toggle(40, false), std::make_pair(true, std::string("800 + pause 300")));
    EXPECT_EQ(sim->window(40)->bounds, (Rect{{100, 100}, {800, 600}}));
}

TEST_F(WindowMovesTest, AWindowThatNeverEntersFullScreenIsAskedOnceMore) {
    // The window is copied, marked and put back under the same number, so the rest of its state
    // stays as set up.
    auto stubborn = sim->window(40).value();
    stubborn.refusesFullScreen = true;
    sim->putWindow(stubborn);
    EXPECT_EQ(toggle(40, true),
              std::make_pair(false, std::string("4050 (asked again) + pause 300")));
}

// Leaving full screen takes an unreadable window as done, hence the wait of 0, but the pause of
// 300 ms still follows.
TEST_F(WindowMovesTest, AnUnreadableWindowHasLeftFullScreenAtOnce) {
    auto dead = sim->window(40).value();
    dead.deadElement = true;
    sim->putWindow(dead);
    EXPECT_EQ(toggle(40, false), std::make_pair(true, std::string("0 + pause 300")));
}

TEST_F(WindowMovesTest, ACancelledToggleEndsWithoutWaitingForItsDeadline) {
    auto stubborn = sim->window(40).value();
    stubborn.refusesFullScreen = true;
    sim->putWindow(stubborn);
    CancelToken token;
    auto task = moves->setFullScreen(element(501, 40), true, token);
    settle();
    // The clock moves 0.2 s before the cancel, so the note reads 200. A cancelled toggle also
    // skips the closing pause.
    scheduler->advance(0.2);
    settle();
    token.cancel();
    EXPECT_EQ(result(std::move(task), 0.1), std::make_pair(false, std::string("200 + pause 0")));
}

TEST_F(WindowMovesTest, RaisingMakesTheWindowFrontAndMain) {
    sim->putWindow(SimWindow{41, 501, "List", {{0, 0}, {400, 300}}, 0, true, {1}});
    EXPECT_TRUE(result(moves->raise(element(501, 40))));
    EXPECT_EQ(sim->windowList(false)->front().number, 40u);

    EXPECT_EQ(result(moves->displayOf(element(501, 40))), 1u);
    sim->removeWindow(40);
    // A removed window has no display at all, which differs from any display number.
    EXPECT_EQ(result(moves->displayOf(element(501, 40))), std::nullopt);
}

} // namespace
} // namespace orvanta
