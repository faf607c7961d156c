/*
 * Replays short scripts of moves into a countdown and checks the seconds and progress it gives at
 * a chosen time. Times are plain numbers, so no test waits on a clock.
 */
#include "OrvantaKit/covers/PutBackCountdown.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// A countdown after a script of events: 's' a move started, 'l' landed, 'k' skipped, each at its
// time.
struct Event {
    char what;
    double at;
};

// Times matter for starts and landings; a skip ignores its time.
PutBackCountdown after(int windows, const std::vector<Event>& events) {
    PutBackCountdown countdown(windows);
    for (const auto& event : events) {
        if (event.what == 's')
            countdown.moveStarted(event.at);
        else if (event.what == 'l')
            countdown.windowLanded(event.at);
        else
            countdown.windowSkipped();
    }
    return countdown;
}

TEST(PutBackCountdown, SecondsAndProgress) {
    // The stepped value counts finished windows alone, while the smooth one adds the share of the
    // move under way.
    struct Case {
        const char* what;
        int windows;
        std::vector<Event> events;
        double now;
        double secondsLeft;
        int shown;
        double smooth;
        double stepped;
    };
    // Before any landing each window counts 1.7 seconds, so three give 5.1, shown as 6. A first
    // move 0.85 seconds old leaves 4.25, and half a window of smooth progress. One landing of 1
    // second replaces the default, so two windows then need 2. An instant landing makes the
    // average zero: no seconds are left, yet 1 is shown because a window is still out, and
    // progress stays at one half.
    const Case cases[] = {
        {"nothing moved yet", 3, {}, 0, 5.1, 6, 0, 0},
        {"first move under way", 3, {{'s', 10}}, 10.85, 4.25, 5, 0.85 / 1.7 / 3, 0},
        {"a move started later than now", 3, {{'s', 10}}, 9, 5.1, 6, 0, 0},
        {"learned from a landing", 3, {{'s', 0}, {'l', 1}}, 5, 2, 2, 1.0 / 3, 1.0 / 3},
        {"the next move under way",
         3,
         {{'s', 0}, {'l', 1}, {'s', 2}},
         2.25,
         1.75,
         2,
         1.25 / 3,
         1.0 / 3},
        {"an overrun never counts below nothing",
         3,
         {{'s', 0}, {'l', 1}, {'s', 2}},
         9,
         1,
         1,
         2.0 / 3,
         1.0 / 3},
        {"an overrun of the last window still shows 1", 1, {{'s', 0}}, 9, 0, 1, 1, 0},
        {"a skip teaches nothing of the time",
         3,
         {{'s', 0}, {'k', 0}},
         30,
         3.4,
         4,
         1.0 / 3,
         1.0 / 3},
        {"all back", 2, {{'s', 0}, {'l', 1}, {'s', 1}, {'l', 3}}, 3, 0, 0, 1, 1},
        {"no windows", 0, {}, 0, 0, 0, 1, 1},
        {"landing without a start", 2, {{'l', 4}}, 4, 3.4, 4, 0, 0},
        {"landing instantly", 2, {{'s', 1}, {'l', 1}, {'s', 2}}, 3, 0, 1, 0.5, 0.5},
    };
    for (const auto& c : cases) {
        const auto countdown = after(c.windows, c.events);
        EXPECT_NEAR(countdown.secondsLeft(c.now), c.secondsLeft, 1e-9) << c.what;
        EXPECT_EQ(countdown.secondsShown(c.now), c.shown) << c.what;
        EXPECT_NEAR(countdown.progress(true, c.now), c.smooth, 1e-9) << c.what;
        EXPECT_NEAR(countdown.progress(false, c.now), c.stepped, 1e-9) << c.what;
    }
}

// Once every window is done, further events must change neither the counts nor the learned time.
TEST(PutBackCountdown, CountsStopAtTheNumberOfWindows) {
    auto countdown = after(2, {{'s', 0}, {'l', 1}, {'k', 0}});
    // Copied before the late events, so the last expectation sees a countdown that just finished.
    const auto finished = countdown;
    EXPECT_TRUE(countdown.isFinished());
    EXPECT_EQ(countdown.windowSkipped(), 2);
    // A late start is recorded, but its landing is ignored; otherwise the time spent would grow
    // from 1 to 2 seconds.
    countdown.moveStarted(5);
    countdown.windowLanded(6);
    EXPECT_EQ(countdown.done, 2);
    EXPECT_EQ(countdown.landed, 1);
    EXPECT_EQ(countdown.spent, 1.0);
    EXPECT_DOUBLE_EQ(countdown.secondsPerWindow(), 1.0);
    EXPECT_EQ(finished.secondsShown(100), 0);
}

} // namespace
} // namespace orvanta
