/*
 * Checks the received-video line against whole expected strings, so wording, order and rounding
 * are all fixed along with the arithmetic. Each line test builds one or two snapshots by hand and
 * passes them to line(), covering normal growth, no elapsed time, restarted counters and broken
 * values. The last test covers the step before that, reading the counters from a statistics entry.
 */
#include "OrvantaKit/stats/ReceivedVideoLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvanta {
namespace {

using Totals = ReceivedVideoLine::Totals;

// Received and decoded frames get the same count; the other counters stay 0 until a test sets
// them.
Totals snapshot(double frames, double bytes) {
    Totals totals;
    totals.framesReceived = frames;
    totals.framesDecoded = frames;
    totals.bytes = bytes;
    return totals;
}

TEST(ReceivedVideoLine, TurnsTwoSnapshotsIntoRatesAndDifferences) {
    // Over 3 s, 180 more frames give 60/s, 3.24 s more buffer delay over 180 frames gives 18 ms,
    // and 3,525,000 more bytes give 9.4 Mbit/s. Losses go from 5 to 7 and show as 2.
    Totals previous = snapshot(1000, 10'000'000);
    previous.bufferSeconds = 10;
    previous.bufferEmitted = 1000;
    previous.packetsLost = 5;
    Totals current = snapshot(1180, 13'525'000);
    current.bufferSeconds = 13.24;
    current.bufferEmitted = 1180;
    current.packetsLost = 7;
    current.nacks = 2;
    EXPECT_EQ(ReceivedVideoLine::line("HEVC", current, previous, ReceivedVideoLine::interval),
              "video in: HEVC received=60/s decoded=60/s dropped=0 freezes=0 (0.0s) buffer=18ms "
              "lost=2 nack=2 pli=0 rate=9.4Mbit/s");
}

TEST(ReceivedVideoLine, NoTimeGivesNoRates) {
    const auto current = snapshot(300, 4'000'000);
    // Frames and bytes did grow here, so the zeros come from the time alone; zero and negative
    // seconds are treated alike.
    for (double seconds : {0.0, -3.0})
        EXPECT_EQ(ReceivedVideoLine::line(std::nullopt, current, snapshot(120, 1'000), seconds),
                  "video in: ? received=0/s decoded=0/s dropped=0 freezes=0 (0.0s) buffer=0ms "
                  "lost=0 nack=0 pli=0 rate=0.0Mbit/s");
}

TEST(ReceivedVideoLine, ANewStreamCountsFromZero) {
    Totals current = snapshot(90, 3'000'000);
    current.freezes = 1;
    // Exactly 0.25 prints as 0.2, because printf rounds the half to even, while the buffer's 4.5
    // ms becomes 5, because std::round goes away from zero.
    current.freezeSeconds = 0.25;
    current.bufferSeconds = 0.0045;
    current.bufferEmitted = 1;
    current.plis = 1;
    // Fewer frames, or fewer bytes, than before: the counters started again.
    const std::string fromZero = "video in: H.264 received=30/s decoded=30/s dropped=0 freezes=1 "
                                 "(0.2s) buffer=5ms lost=0 nack=0 pli=1 rate=8.0Mbit/s";
    EXPECT_EQ(ReceivedVideoLine::line("H.264", current, snapshot(5000, 90'000'000), 3), fromZero);
    // Only the bytes fall here, and only the frames in the next case; either one must reset the
    // base for all counters.
    EXPECT_EQ(ReceivedVideoLine::line("H.264", current, snapshot(10, 90'000'000), 3), fromZero);
    EXPECT_EQ(ReceivedVideoLine::line("H.264", current, snapshot(5000, 1), 3), fromZero);
    EXPECT_EQ(ReceivedVideoLine::line("H.264", current, std::nullopt, 3), fromZero);
}

TEST(ReceivedVideoLine, AFallingOrBrokenCounterShowsNoGrowth) {
    // Frames and bytes both rise, so the stream does not count as new. Dropped frames going from 9
    // to 4 therefore show 0, not 4, and the fall in emitted frames makes the buffer 0 although its
    // delay grew.
    Totals previous = snapshot(100, 1'000);
    previous.framesDropped = 9;
    previous.bufferEmitted = 50;
    previous.bufferSeconds = 1;
    Totals current = snapshot(160, 2'000);
    current.framesDropped = 4;
    current.bufferEmitted = 40;
    current.bufferSeconds = 2;
    current.packetsLost = std::numeric_limits<double>::quiet_NaN();
    current.nacks = std::numeric_limits<double>::infinity();
    current.freezeSeconds = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ReceivedVideoLine::line("HEVC", current, previous, 2),
              "video in: HEVC received=30/s decoded=30/s dropped=0 freezes=0 (0.0s) buffer=0ms "
              "lost=0 nack=0 pli=0 rate=0.0Mbit/s");
}

TEST(ReceivedVideoLine, ReadsOnlyNumbersFromTheInboundStream) {
    // The dropped count is a text and the freeze count is absent; both must read as 0, while
    // integers and reals are both accepted.
    const StatsEntry inbound{"inbound-rtp",
                             {{"framesReceived", std::int64_t{10}},
                              {"framesDecoded", 9.0},
                              {"framesDropped", std::string("1")},
                              {"totalFreezesDuration", 0.5},
                              {"jitterBufferDelay", 0.25},
                              {"jitterBufferEmittedCount", std::int64_t{8}},
                              {"packetsLost", std::int64_t{2}},
                              {"nackCount", std::int64_t{3}},
                              {"pliCount", std::int64_t{4}},
                              {"bytesReceived", std::int64_t{5000}}}};
    EXPECT_EQ(Totals::read(inbound), (Totals{10, 9, 0, 0, 0.5, 0.25, 8, 2, 3, 4, 5000}));
    EXPECT_EQ(Totals::read({}), Totals::zero());
}

} // namespace
} // namespace orvanta
