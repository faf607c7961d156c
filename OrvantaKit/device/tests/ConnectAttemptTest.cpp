/*
 * Plays scripts of timed events and questions against a connection attempt, with each moment
 * passed in as a plain number, so no test has to sleep. Events go in through note and change what
 * the attempt remembers; decide then answers for a given moment with a wait, a fresh retry, the
 * way through the room, giving up or being done. The scripts probe just before and exactly at each
 * deadline, because the deadline itself already counts as over. The fixed waits behind those
 * deadlines are checked on their own at the end.
 */
#include "OrvantaKit/device/ConnectAttempt.h"

#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

using Event = ConnectAttempt::Event;
using Path = ConnectAttempt::Path;
using Wait = ConnectAttempt::Wait;
using GiveUp = ConnectAttempt::GiveUp;
using Failure = ConnectAttempt::Failure;

// An event at a moment, or (without one) a question at a moment and its answer.
struct Step {
    // On the same scale as the start moment given to the attempt's constructor.
    double at;
    std::optional<Event> event;
    // Compared only when the step has no event, so event steps can leave the default.
    ConnectAttempt::Decision decision = ConnectAttempt::Done{};
};

// The attempt is taken by value and keeps its state from step to step. The index in a failure
// message counts event steps too, so it is the position in the script.
void run(ConnectAttempt attempt, const std::vector<Step>& steps, const std::string& name) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].event)
            attempt.note(*steps[i].event, steps[i].at);
        else
            EXPECT_EQ(attempt.decide(steps[i].at), steps[i].decision) << name << " step " << i;
    }
}

// A Wait carries the moment it ends, not the time left: a room attempt begun at 5 answers
// Wait{25}, which is 5 + 20.
TEST(ConnectAttempt, WithoutARouteThePathDecides) {
    const ConnectAttempt::RetryFresh retry;
    const ConnectAttempt::ThroughRoom room;
    run(ConnectAttempt(Path::room, false, 0),
        {{0, {}, Wait{20}}, {19.999, {}, Wait{20}}, {20, {}, retry}}, "room, first");
    run(ConnectAttempt(Path::room, true, 5),
        {{24, {}, Wait{25}}, {25, {}, GiveUp{Failure::noPath}}}, "room, retry");
    // A failure is answered at once, 19 before the room's deadline.
    run(ConnectAttempt(Path::room, false, 0), {{1, Event::iceFailed}, {1, {}, retry}},
        "room, failed first");
    run(ConnectAttempt(Path::room, true, 0),
        {{1, Event::iceFailed}, {1, {}, GiveUp{Failure::noPath}}}, "room, failed retry");
    run(ConnectAttempt(Path::wifi, false, 0), {{1, Event::iceFailed}, {1, {}, room}},
        "wifi, failed");
    // Wi-Fi waits half as long as the room: 2 + 10 = 12.
    run(ConnectAttempt(Path::wifi, false, 2), {{11.9, {}, Wait{12}}, {12, {}, room}},
        "wifi, silent");
    // A failure before the route formed wins over a channel that opened anyway.
    run(ConnectAttempt(Path::wifi, false, 0),
        {{1, Event::iceFailed}, {2, Event::channelOpened}, {2, {}, room}}, "wifi, failed, channel");
}

TEST(ConnectAttempt, OnceConnectedThePictureHasFifteenSeconds) {
    const GiveUp noPicture{Failure::noPicture};
    run(ConnectAttempt(Path::wifi, false, 0),
        {{3, Event::iceConnected}, {3, {}, Wait{18}}, {17.9, {}, Wait{18}}, {18, {}, noPicture}},
        "route at 3");
    // The route at 3 sets the deadline to 18. The first hold at 10 moves it to 10 + 15 = 25, and
    // the second at 20 would make it 35 if it still counted.
    run(ConnectAttempt(Path::wifi, false, 0),
        {{3, Event::iceConnected},
         {4, Event::iceFailed},     // after the route formed: ignored
         {5, Event::channelOpened}, // does not restart the wait
         {10, Event::macHolding},
         {10, {}, Wait{25}},
         {20, Event::macHolding}, // the restart is used up
         {24.9, {}, Wait{25}},
         {25, {}, noPicture}},
        "held once");
    // Here the open channel alone starts the picture's wait, with no iceConnected. The hold at 8
    // still has its restart, giving 8 + 15 = 23.
    run(ConnectAttempt(Path::room, false, 0),
        {{1, Event::macHolding}, // before the route: changes nothing, uses nothing up
         {2, Event::channelOpened},
         {8, Event::macHolding},
         {22.9, {}, Wait{23}}},
        "held before the route");
    // A picture on screen outranks even an earlier failure.
    run(ConnectAttempt(Path::wifi, false, 0),
        {{1, Event::iceFailed}, {2, Event::pictureShown}, {2, {}, ConnectAttempt::Done{}}},
        "shown after a failure");
}

TEST(ConnectAttempt, ConnectedNeedsRouteAndChannel) {
    ConnectAttempt attempt(Path::wifi, false, 0);
    attempt.note(Event::channelOpened, 1);
    EXPECT_FALSE(attempt.connected());
    attempt.note(Event::iceConnected, 2);
    EXPECT_TRUE(attempt.connected());
    // The clock keeps the moment of the first of the two events, although connected needs both.
    EXPECT_EQ(attempt.pictureClock, 1);
}

// Comparisons such as less-than are false for NaN, so the answer must be the one given after the
// deadline, not a wait with no end.
TEST(ConnectAttempt, AMomentThatIsNoNumberEndsTheWait) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    run(ConnectAttempt(Path::wifi, false, 0), {{nan, {}, ConnectAttempt::ThroughRoom{}}}, "nan");
}

TEST(ConnectionDeadline, Waits) {
    EXPECT_EQ(ConnectionDeadline::answerWait(Path::room), 20);
    EXPECT_EQ(ConnectionDeadline::answerWait(Path::wifi), 10);
    EXPECT_EQ(ConnectionDeadline::routeWait(true, std::nullopt, "host"), 8);
    // One relay end earns the longer wait only when both ends are known; the match is also
    // case-sensitive, as "Relay" below shows.
    EXPECT_EQ(ConnectionDeadline::routeWait(false, std::nullopt, "relay"), 3);
    EXPECT_EQ(ConnectionDeadline::routeWait(false, "relay", "host"), 8);
    EXPECT_EQ(ConnectionDeadline::routeWait(false, "srflx", "relay"), 8);
    EXPECT_EQ(ConnectionDeadline::routeWait(false, "host", "srflx"), 3);
    EXPECT_EQ(ConnectionDeadline::routeWait(false, "Relay", "prflx"), 3);
}

} // namespace
} // namespace orvanta
