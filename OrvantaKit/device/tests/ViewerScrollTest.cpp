/*
 * Checks by example how WindowScroll turns single scroll events into Began, Moved, Ended and
 * Cancelled steps, and how OptionSwipe answers the same kind of event with Held, Scroll or Press.
 * Both objects keep state between calls, so the order of events within a test matters and an
 * expected total or answer depends on what was fed before. One test feeds NaN, infinity and
 * overflowing values and scans the resulting steps for numbers that are not finite.
 */
#include "OrvantaKit/device/ViewerScroll.h"
#include "OrvantaKit/testing/OddNumbers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

using Phase = WindowScroll::Phase;
using Steps = std::vector<WindowScroll::Step>;
using Began = WindowScroll::Began;
using Moved = WindowScroll::Moved;
using Ended = WindowScroll::Ended;
using Cancelled = WindowScroll::Cancelled;

using testing::inf;
using testing::nan;

// The aggregate takes momentum second and precise fourth, the reverse of the parameter order here.
// Both are bool, so swapping them would still compile.
WindowScroll::Event event(Phase phase, Vector delta, double time, bool precise = true,
                          bool momentum = false) {
    return WindowScroll::Event{phase, momentum, delta, precise, time};
}

// A Began step has no numbers to check and an empty list passes, so tests that expect no steps
// must check that separately.
bool finite(const Steps& steps) {
    for (const auto& step : steps) {
        const auto ok = [](const Vector& v) { return std::isfinite(v.dx) && std::isfinite(v.dy); };
        if (const auto* m = std::get_if<Moved>(&step); m && !ok(m->total))
            return false;
        if (const auto* e = std::get_if<Ended>(&step); e && (!ok(e->total) || !ok(e->velocity)))
            return false;
        if (const auto* c = std::get_if<Cancelled>(&step); c && !ok(c->total))
            return false;
    }
    return true;
}

TEST(WindowScroll, PhaseBits) {
    // A phase needs exactly one of the known bits: 5 is 1 and 4 together, so it reads as none, as
    // do 2 and 64.
    const std::pair<std::uint64_t, Phase> rows[] = {
        {0, Phase::none},      {1, Phase::began}, {2, Phase::none},
        {4, Phase::changed},   {8, Phase::ended}, {16, Phase::cancelled},
        {32, Phase::mayBegin}, {5, Phase::none},  {64, Phase::none}};
    for (const auto& [bits, phase] : rows)
        EXPECT_EQ(WindowScroll::phase(bits), phase) << bits;
}

TEST(WindowScroll, WheelEventsAreWholeGestures) {
    WindowScroll scroll;
    // An imprecise delta counts ten times, so 1 moves 10; the precise one below stays 1. Either
    // way the gesture ends in the same call with zero velocity.
    EXPECT_EQ(scroll.handle(event(Phase::none, {0, 1}, 0, false)),
              (Steps{Began{}, Moved{{0, 10}}, Ended{{0, 10}, {0, 0}}}));
    EXPECT_EQ(scroll.handle(event(Phase::none, {0, 1}, 0, true)),
              (Steps{Began{}, Moved{{0, 1}}, Ended{{0, 1}, {0, 0}}}));
    EXPECT_TRUE(scroll.handle(event(Phase::none, {0, 0}, 0)).empty());
    // Equal to a fresh object: wheel events leave nothing behind for the next event to build on.
    EXPECT_EQ(scroll, WindowScroll{});

    // A wheel event during a trackpad gesture cancels the gesture first.
    scroll.handle(event(Phase::began, {0, 0}, 1));
    scroll.handle(event(Phase::changed, {3, 4}, 1.01));
    EXPECT_EQ(scroll.handle(event(Phase::none, {1, 0}, 1.02, false)),
              (Steps{Cancelled{{3, 4}}, Began{}, Moved{{10, 0}}, Ended{{10, 0}, {0, 0}}}));
    EXPECT_FALSE(scroll.total.has_value());
}

TEST(WindowScroll, GesturesBeginRunAndEnd) {
    WindowScroll scroll;
    // Momentum events give no steps whatever their phase. Even began opens no gesture, so the
    // ended and cancelled events below find nothing to close.
    for (Phase phase : {Phase::began, Phase::changed, Phase::ended, Phase::cancelled, Phase::none,
                        Phase::mayBegin})
        EXPECT_TRUE(scroll.handle(event(phase, {5, 5}, 0, true, true)).empty());
    EXPECT_TRUE(scroll.handle(event(Phase::mayBegin, {1, 1}, 0)).empty());
    EXPECT_TRUE(scroll.handle(event(Phase::ended, {1, 1}, 0)).empty());
    EXPECT_TRUE(scroll.handle(event(Phase::cancelled, {1, 1}, 0)).empty());

    // A change with no gesture open starts one itself, so its movement still counts.
    EXPECT_EQ(scroll.handle(event(Phase::changed, {0, 2}, 0)), (Steps{Began{}, Moved{{0, 2}}}));
    // A second began first closes the open gesture with its total, then counts from zero.
    EXPECT_EQ(scroll.handle(event(Phase::began, {0, 1}, 1)),
              (Steps{Cancelled{{0, 2}}, Began{}, Moved{{0, 1}}}));
    EXPECT_TRUE(scroll.handle(event(Phase::changed, {0, 0}, 1.01)).empty());
    // Moved carries the running total, not the delta: {0, 1} plus {2, 1} is {2, 2}.
    EXPECT_EQ(scroll.handle(event(Phase::changed, {2, 1}, 1.02)), (Steps{Moved{{2, 2}}}));
    // The delta of the cancelling event is left out of the total.
    EXPECT_EQ(scroll.handle(event(Phase::cancelled, {9, 9}, 1.03)), (Steps{Cancelled{{2, 2}}}));
    EXPECT_FALSE(scroll.total.has_value());
}

TEST(WindowScroll, ReleaseVelocityComesFromTheLastTenthOfASecond) {
    // Velocity is the movement of the last 0.1 s divided by the time since the beginning, held
    // between 1/120 s and 0.1 s. In the first row 5 over 0.05 s is 100. In the second only 0.001 s
    // passed, so 1 over 1/120 s is 120. In the third the 100 at 10.05 is too old, and 3 over 0.1 s
    // is 30.
    struct Row {
        std::vector<std::pair<double, double>> samples; // time, dy
        double endAt;
        Vector velocity;
    };
    // Each gesture begins at 10 s with no delta.
    const Row rows[] = {
        {{{10.02, 2}, {10.04, 3}}, 10.05, {0, 100}},
        {{{10.0005, 1}}, 10.001, {0, 120}},
        {{{10.05, 100}, {10.27, 1}, {10.3, 2}}, 10.35, {0, 30}},
        {{{10.0, 7}}, 10.2, {0, 0}},   // kept in the samples, but too old at the end
        {{{10.05, 1}}, 9.0, {0, 120}}, // an end before the beginning: one frame
    };
    for (const auto& row : rows) {
        WindowScroll scroll;
        scroll.handle(event(Phase::began, {}, 10));
        double total = 0;
        for (const auto& [time, dy] : row.samples) {
            scroll.handle(event(Phase::changed, {0, dy}, time));
            total += dy;
        }
        const Steps steps = scroll.handle(event(Phase::ended, {0, 50}, row.endAt));
        // An ASSERT, not an EXPECT, because the next line reads steps[0].
        ASSERT_EQ(steps.size(), 1u);
        const auto& ended = std::get<Ended>(steps[0]);
        EXPECT_EQ(ended.total, (Vector{0, total})); // the ending delta is not added
        EXPECT_NEAR(ended.velocity.dy, row.velocity.dy, 1e-9) << row.endAt;
        EXPECT_EQ(ended.velocity.dx, 0);
    }
}

TEST(WindowScroll, NothingSentIsNaNOrInfinite) {
    WindowScroll scroll;
    std::vector<Steps> all;
    all.push_back(scroll.handle(event(Phase::none, {nan, 1}, 0)));
    all.push_back(scroll.handle(event(Phase::none, {inf, 0}, 0, false)));
    // Finite as input, but ten times 1e308 overflows a double.
    all.push_back(scroll.handle(event(Phase::none, {1e308, 0}, 0, false)));
    all.push_back(scroll.handle(event(Phase::began, {1e308, 0}, 0)));
    all.push_back(scroll.handle(event(Phase::changed, {1e308, 0}, 0.001)));
    all.push_back(scroll.handle(event(Phase::changed, {nan, 0}, 0.002)));
    // A change at a NaN time is dropped whole: its 1 is missing from the final total below.
    all.push_back(scroll.handle(event(Phase::changed, {0, 1}, nan)));
    all.push_back(scroll.handle(event(Phase::changed, {0, -inf}, 0.003)));
    all.push_back(scroll.handle(event(Phase::ended, {}, 0.004)));
    all.push_back(scroll.handle(event(Phase::began, {}, nan)));
    all.push_back(scroll.handle(event(Phase::changed, {1, 1}, 1)));
    all.push_back(scroll.handle(event(Phase::ended, {}, inf)));
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_TRUE(finite(all[i])) << i;
    EXPECT_TRUE(all[0].empty());
    EXPECT_TRUE(all[1].empty());
    EXPECT_EQ(all[4], Steps{}); // the total would not be finite
    // 1e308 divided by 1/120 s would overflow, so the velocity is zero while the finite total is
    // kept.
    EXPECT_EQ(all[8], (Steps{Ended{{1e308, 0}, {0, 0}}}));
}

TEST(OptionSwipe, AnOptionSwipePressesOnceAGesture) {
    OptionSwipe swipe;
    using Answer = OptionSwipe::Answer;
    const Answer held = OptionSwipe::Held{}, scroll = OptionSwipe::Scroll{};
    const Answer next = OptionSwipe::Press{MacSpaceCommand::Case::nextSpace};
    const Answer previous = OptionSwipe::Press{MacSpaceCommand::Case::previousSpace};
    // Travel adds up within a gesture: -30 is held, then -15 more makes -45 and presses. The -100
    // after it is held, as the press is spent. With sign false, negative travel presses previous
    // instead of next.
    struct Step {
        Phase phase;
        Vector delta;
        bool option;
        Answer answer;
        bool momentum = false;
        bool sign = true;
    };
    const std::vector<Step> steps = {
        {Phase::changed, {-50, 0}, true, scroll}, // a stray change before any gesture scrolls
        {Phase::began, {-30, 0}, true, held},
        {Phase::changed, {-15, 0}, true, next},
        {Phase::changed, {-100, 0}, true, held},
        {Phase::ended, {}, true, held},
        {Phase::none, {}, true, held, true}, // the momentum after a spent gesture
        {Phase::began, {-50, 0}, false, scroll},
        {Phase::changed, {-50, 0}, true, scroll}, // Option pressed during a scroll: still a scroll
        {Phase::ended, {}, true, scroll},
        {Phase::changed, {}, false, scroll, true},
        {Phase::mayBegin, {}, true, held},
        {Phase::changed, {-41, 0}, true, previous, false, false}, // negated
        {Phase::cancelled, {}, true, held},
        {Phase::none, {0, 5}, true, scroll},
        {Phase::began, {nan, 0}, true, held},
        {Phase::changed, {-100, 0}, true, held}, // a travel that is no number never swipes
    };
    // One swipe object takes the rows in order, so moving a row can change later answers.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        EXPECT_EQ(swipe.handle(WindowScroll::Event{s.phase, s.momentum, s.delta, true, 0}, s.option,
                               s.sign),
                  s.answer)
            << "step " << i;
    }
}

} // namespace
} // namespace orvanta
