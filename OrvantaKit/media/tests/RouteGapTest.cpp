/*
 * Tables of inputs and expected results pin down how a media route that drops out is waited for,
 * resumed and kept alive. RouteGap turns state numbers into events and answers each event with an
 * action, where a Wait carries a number that its later Deadline must bring back. ResumeAttempts
 * and SessionKeepAlive are checked on their own: the first keeps a count between calls, the second
 * is asked through static calls with times passed in.
 */
#include "OrvantaKit/media/RouteGap.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using E = RouteGap::Event;
using A = RouteGap::Action;

TEST(RouteGap, MapsIceStatesToEvents) {
    // The index is the state number: 2 and 3 both mean Connected, 4 and 6 both mean Lost, 5 is
    // Disconnected, and 0, 1 and 7 give no event.
    const std::optional<E> expected[] = {std::nullopt,          std::nullopt,
                                         RouteGap::Connected{}, RouteGap::Connected{},
                                         RouteGap::Lost{},      RouteGap::Disconnected{},
                                         RouteGap::Lost{},      std::nullopt};
    for (int state = 0; state < 8; ++state)
        EXPECT_EQ(RouteGap::event(state), expected[state]) << state;
}

TEST(RouteGap, ADeadlineReleasesOnlyTheGapItWasSetFor) {
    struct Step {
        E event;
        A action;
    };
    // A repeated Disconnected starts no second wait. Connected ends gap 1, so the next gap is
    // numbered 2, the late Deadline{1} does nothing, and Deadline{2} releases once. Lost releases
    // at once, and a deadline that arrives afterwards is ignored.
    const std::vector<std::vector<Step>> runs = {
        {{RouteGap::Disconnected{}, RouteGap::Wait{1}},
         {RouteGap::Disconnected{}, RouteGap::None{}}},
        {{RouteGap::Disconnected{}, RouteGap::Wait{1}},
         {RouteGap::Connected{}, RouteGap::None{}},
         {RouteGap::Disconnected{}, RouteGap::Wait{2}},
         {RouteGap::Deadline{1}, RouteGap::None{}},
         {RouteGap::Deadline{2}, RouteGap::Release{}},
         {RouteGap::Deadline{2}, RouteGap::None{}}},
        {{RouteGap::Lost{}, RouteGap::Release{}}, {RouteGap::Deadline{0}, RouteGap::None{}}},
        {{RouteGap::Disconnected{}, RouteGap::Wait{1}},
         {RouteGap::Lost{}, RouteGap::Release{}},
         {RouteGap::Deadline{1}, RouteGap::None{}}},
    };
    for (std::size_t run = 0; run < runs.size(); ++run) {
        // Each run needs a fresh gap, because the numbering starts at 1 and carries on from step
        // to step.
        RouteGap gap;
        for (std::size_t step = 0; step < runs[run].size(); ++step)
            EXPECT_EQ(gap.handle(runs[run][step].event), runs[run][step].action)
                << "run " << run << " step " << step;
    }
}

TEST(ResumeAttempts, WaitsLongerEachTryAndGivesUpAfterFive) {
    ResumeAttempts attempts;
    std::vector<std::optional<std::int64_t>> delays;
    for (int call = 0; call < 7; ++call)
        delays.push_back(attempts.next());
    EXPECT_EQ(delays, (std::vector<std::optional<std::int64_t>>{0, 1, 2, 4, 8, std::nullopt,
                                                                std::nullopt}));
    // The two calls that got no delay count as well, so seven calls make seven failures.
    EXPECT_EQ(attempts.failures(), 7);
    EXPECT_EQ(ResumeAttempts{}.next(), 0);
}

TEST(SessionKeepAlive, SilenceStartsAfterTenSeconds) {
    struct Case {
        bool flag;
        double seconds;
        bool live;
        bool silent;
    };
    // Ten seconds exactly is still live and 10.01 is silent. With the flag false the result is
    // neither live nor silent, however long it lasts.
    const Case cases[] = {
        {true, 0, true, false},   {true, 10, true, false},   {true, 10.01, false, true},
        {false, 0, false, false}, {false, 60, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionKeepAlive::isLive(c.flag, c.seconds), c.live) << c.seconds;
        EXPECT_EQ(SessionKeepAlive::isSilent(c.flag, c.seconds), c.silent) << c.seconds;
    }
}

TEST(SessionKeepAlive, PicksTheCarriersAndBeats) {
    using C = SessionKeepAlive::Carrier;
    using B = SessionKeepAlive::Beat;
    EXPECT_EQ(SessionKeepAlive::carriers(true, 4.5), std::vector{C::motion});
    // The session carrier joins motion only past 4.5 seconds; with the flag false it stands alone
    // from the start.
    EXPECT_EQ(SessionKeepAlive::carriers(true, 4.51), (std::vector{C::motion, C::session}));
    EXPECT_EQ(SessionKeepAlive::carriers(false, 0), std::vector{C::session});
    EXPECT_EQ(SessionKeepAlive::carriers(false, 30), std::vector{C::session});

    struct Case {
        bool first, second, third;
        double seconds;
        std::vector<B> beats;
    };
    // The channel beat needs the first two flags, otherwise signaling is the only beat. The room
    // beat is added to channel from 30 seconds on, and only with the third flag.
    const Case cases[] = {
        {true, true, true, 29.9, {B::channel}},  {true, true, true, 30, {B::channel, B::room}},
        {true, true, false, 60, {B::channel}},   {true, false, true, 60, {B::signaling}},
        {true, false, false, 0, {B::signaling}}, {false, true, true, 60, {B::signaling}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionKeepAlive::beats(c.first, c.second, c.third, c.seconds), c.beats)
            << c.first << c.second << c.third << " " << c.seconds;
}

} // namespace
} // namespace orvanta
