/*
 * Feeds ScrollSynth gesture phases, running totals and coast steps by hand and compares the scroll
 * events it returns. Each total is turned into the difference from what was already posted, and a
 * fast enough release leaves a coast that coastStep then runs down. Nothing here waits on a clock,
 * as elapsed time is passed in.
 */
#include "OrvantaHostCore/input/ScrollSynth.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvanta {
namespace {

using Phase = ScrollEvent::Phase;
using Momentum = ScrollEvent::Momentum;
using Events = std::vector<ScrollEvent>;

const ScrollEvent start{0, 0, Phase::began, Momentum::none};
const ScrollEvent end{0, 0, Phase::ended, Momentum::none};
const ScrollEvent momentumEnd{0, 0, Phase::none, Momentum::end};

ScrollEvent changed(std::int32_t dx, std::int32_t dy) {
    return {dx, dy, Phase::changed, Momentum::none};
}

ScrollPhase phase(std::int64_t id, ScrollPhase::Phase p, double x = 0, double y = 0, double vx = 0,
                  double vy = 0) {
    return ScrollPhase{id, p, x, y, vx, vy};
}

// A 1000 × 800 display, as the device's.
constexpr double w = 1000;
constexpr double h = 800;

TEST(ScrollSynth, AGestureTurnsItsTotalsIntoSteps) {
    ScrollSynth synth;
    EXPECT_EQ(synth.phase(phase(5, ScrollPhase::Phase::began), w, h), Events{start});
    synth.seq = 0;
    EXPECT_EQ(synth.motion(0.01, -0.1, w, h), Events{changed(10, -80)});
    EXPECT_EQ(synth.motion(0.01, -0.1, w, h), Events{});
    // 0.0125 of 1000 is 12.5, rounded to 13, of which 10 are posted already: a step of 3. The
    // release speed, 0.05 of 800 or 40 points a second, is below the 60 a coast needs.
    EXPECT_EQ(synth.phase(phase(5, ScrollPhase::Phase::ended, 0.0125, -0.1, 0, -0.05), w, h),
              (Events{changed(3, 0), end}));
    EXPECT_FALSE(synth.coast);
    EXPECT_FALSE(synth.current);
    // The ended gesture is stale from now on.
    EXPECT_EQ(synth.phase(phase(5, ScrollPhase::Phase::began), w, h), Events{});
    EXPECT_EQ(synth.begin(4), Events{});
}

TEST(ScrollSynth, ALostBeginningIsMadeUp) {
    ScrollSynth synth;
    synth.newest = 5;
    EXPECT_EQ(synth.phase(phase(7, ScrollPhase::Phase::cancelled, 0.002, 0), w, h),
              (Events{start, changed(2, 0), {0, 0, Phase::cancelled, Momentum::none}}));
    EXPECT_FALSE(synth.coast);
}

TEST(ScrollSynth, TotalsAreHeldToAHundredSidesAndNumbersOnly) {
    ScrollSynth synth;
    synth.begin(1);
    EXPECT_EQ(synth.motion(150, 0, w, h), Events{changed(100'000, 0)});
    EXPECT_EQ(synth.motion(NAN, 0, w, h), Events{});
    // The NaN left the posted total at 100,000, so going back to 0 takes the full step. The huge y
    // is held to 100 sides, and 100 × 800 is 80,000.
    EXPECT_EQ(synth.motion(0, -1e308, w, h), (Events{changed(-100'000, -80'000)}));
    // Rounded half away from zero.
    EXPECT_EQ(synth.motion(0.0005, -100, w, h), Events{changed(1, 0)});
}

TEST(ScrollSynth, AFlingCoastsUntilItComesToRest) {
    ScrollSynth synth;
    synth.begin(5);
    EXPECT_EQ(synth.phase(phase(5, ScrollPhase::Phase::ended, 0, 0, 0, -0.5), w, h), Events{end});
    ASSERT_TRUE(synth.coast);
    EXPECT_EQ(synth.coast->vy, -400);

    // 400 / 120 is 3.33: three points go out and the third of a point is carried to the next step.
    EXPECT_EQ(synth.coastStep(1.0 / 120), (Events{{0, -3, Phase::none, Momentum::begin}}));
    EXPECT_NEAR(synth.coast->carryY, -1.0 / 3, 1e-9);
    std::int64_t travelled = -3;
    int ticks = 1;
    Events last;
    // The limit keeps a coast that doesn't rest from hanging the test; slowing from 400 to 10
    // points a second takes about 1.8 s, some 220 steps.
    while (synth.coast && ticks < 10'000) {
        last = synth.coastStep(1.0 / 120);
        for (const auto& event : last) {
            EXPECT_EQ(event.phase, Phase::none);
            EXPECT_NE(event.momentum, Momentum::begin);
            travelled += event.dy;
        }
        ++ticks;
    }
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), momentumEnd);
    // 400 pt/s decaying by 0.998 a millisecond travels about 400 / (1000 · ln(1/0.998)) points.
    EXPECT_NEAR(static_cast<double>(travelled), -200, 10);
    EXPECT_EQ(synth.coastStep(1.0 / 120), Events{});
}

TEST(ScrollSynth, ASlowReleaseOrAVelocityThatIsNoNumberDoesNotCoast) {
    for (const double vy : {-0.05, double(NAN)}) {
        ScrollSynth synth;
        synth.begin(1);
        synth.phase(phase(1, ScrollPhase::Phase::ended, 0, 0, 0, vy), w, h);
        EXPECT_FALSE(synth.coast) << vy;
    }
}

TEST(ScrollSynth, ANewGestureOrAStopEndsTheCoast) {
    ScrollSynth synth;
    synth.begin(1);
    synth.phase(phase(1, ScrollPhase::Phase::ended, 0, 0, 0, -1), w, h);
    // Gets the momentum under way, so the new gesture has to close it before its own start.
    synth.coastStep(0.01);
    EXPECT_EQ(synth.begin(2), (Events{momentumEnd, start}));
    EXPECT_EQ(synth.stop(), Events{end});
    EXPECT_EQ(synth.stop(), Events{});
    // The stop doesn't forget the newest gesture, so late messages of gesture 2 remain stale.
    EXPECT_EQ(synth.newest, 2);
}

TEST(ScrollSynth, ACoastTickedFarTooLateStaysWithinItsIntegers) {
    ScrollSynth synth;
    synth.begin(1);
    // 100,000 and 80,000 points a second over 100,000 s far exceed 32 bits, so both steps are held
    // at the type's limits. The speed has decayed away by then, and the end comes in the same
    // step.
    synth.phase(phase(1, ScrollPhase::Phase::ended, 0, 0, 100, -100), w, h);
    const auto events = synth.coastStep(100'000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (ScrollEvent{INT32_MAX, INT32_MIN, Phase::none, Momentum::begin}));
    EXPECT_EQ(events[1], momentumEnd);
    EXPECT_EQ(ScrollSynth::toInt32(NAN), 0);
    EXPECT_EQ(ScrollSynth::toInt32(-2.9), -2);
}

} // namespace
} // namespace orvanta
