/*
 * Exercises the queue that holds ICE candidates until the answer is in. Offers made before the
 * first takeHeld come back empty and are kept; later ones come straight back. The cases then push
 * on three limits: line size, number held and number taken in a session.
 */
#include "OrvantaKit/media/EarlyCandidates.h"
#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

IceCandidate candidate(int n) {
    return {"candidate:" + std::to_string(n) + " 1 UDP 2015363327 127.0.0.1 4000 typ host", "0", 0};
}

// Pads the sdp to exactly `size` bytes. `size` must not be below the unpadded length, or the
// unsigned subtraction wraps.
IceCandidate candidateOfBytes(std::size_t size) {
    IceCandidate c = candidate(0);
    c.sdp.append(size - c.sdp.size(), 'x');
    return c;
}

TEST(EarlyCandidates, HoldsUntilTheAnswerThenGivesThemInArrivalOrder) {
    EarlyCandidates early;
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(early.offer(candidate(n)).empty());
    EXPECT_EQ(early.takeHeld(), (std::vector{candidate(1), candidate(2), candidate(3)}));
    EXPECT_TRUE(early.takeHeld().empty());
    EXPECT_EQ(early.offer(candidate(4)), std::vector{candidate(4)});
    EXPECT_EQ(early.taken(), 4u);
}

TEST(EarlyCandidates, DropsLinesOverOneKilobyteWithoutCountingThem) {
    Log::Capture log;
    EarlyCandidates early;
    // Ends the holding, so an empty result below means dropped, not held.
    early.takeHeld();
    EXPECT_EQ(early.offer(candidateOfBytes(1'024)).size(), 1u);
    EXPECT_TRUE(early.offer(candidateOfBytes(1'025)).empty());
    EXPECT_EQ(early.taken(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(EarlyCandidates, HoldsAtMostSixtyFourBeforeTheAnswer) {
    EarlyCandidates early;
    for (int n = 0; n < 65; ++n)
        early.offer(candidate(n));
    // The 65th offer was dropped uncounted, which leaves room in the session's total for candidate
    // 65 below.
    EXPECT_EQ(early.taken(), 64u);
    const auto held = early.takeHeld();
    ASSERT_EQ(held.size(), 64u);
    EXPECT_EQ(held.back(), candidate(63));
    EXPECT_EQ(early.offer(candidate(65)).size(), 1u);
    EXPECT_EQ(early.taken(), 65u);
}

TEST(EarlyCandidates, TakesTwoHundredFiftySixASessionAndSaysSoOnce) {
    Log::Capture log;
    EarlyCandidates early;
    early.takeHeld();
    for (int n = 0; n < 256; ++n)
        ASSERT_EQ(early.offer(candidate(n)).size(), 1u);
    EXPECT_TRUE(early.offer(candidate(256)).empty());
    EXPECT_TRUE(early.offer(candidate(257)).empty());
    // Two candidates were refused, yet one line is logged.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Dropping the peer's ICE candidates past 256 this session"});
}

} // namespace
} // namespace orvanta
