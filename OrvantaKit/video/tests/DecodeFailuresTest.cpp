/*
 * Checks when repeated decode failures or a missing first picture make the policy give up. The
 * flag given to the constructor turns giving up on, and each policy gives up at most once. Times
 * are plain numbers passed in by the test, so nothing here waits.
 */
#include "OrvantaKit/video/DecodeFailures.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(DecodeFailures, OnH264NothingEverGivesUp) {
    DecodeFailures policy(false);
    EXPECT_EQ(policy.started(0), std::nullopt);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(policy.failed());
    EXPECT_FALSE(policy.deadlinePassed(100));
    EXPECT_FALSE(policy.fatal());
}

// The count has to be unbroken: a picture or a trip to the background starts it again.
TEST(DecodeFailures, ThreeFailuresInARowInTheForegroundGiveUpOnce) {
    struct Case {
        const char* what;
        void (*between)(DecodeFailures&);
        bool givesUpOnTheFourth;
    };
    const Case cases[] = {
        {"nothing between", [](DecodeFailures&) {}, true},
        {"a picture between", [](DecodeFailures& p) { p.pictured(); }, false},
        {"a trip to the background between",
         [](DecodeFailures& p) {
             p.setInForeground(false);
             p.setInForeground(true);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodeFailures policy(true);
        EXPECT_FALSE(policy.failed());
        EXPECT_FALSE(policy.failed());
        c.between(policy);
        // This is the third call to `failed`, the fourth step when `between` is counted.
        EXPECT_EQ(policy.failed(), c.givesUpOnTheFourth);
        if (c.givesUpOnTheFourth) {
            EXPECT_FALSE(policy.failed());
            EXPECT_FALSE(policy.fatal());
            continue;
        }
        // The failure above was the first of a new count, so this is the second and the next one
        // gives up.
        EXPECT_FALSE(policy.failed());
        EXPECT_TRUE(policy.failed());
    }
}

TEST(DecodeFailures, FailuresInTheBackgroundAreNotCounted) {
    DecodeFailures policy(true);
    policy.setInForeground(false);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(policy.failed());
    EXPECT_EQ(policy.failures(), 0);
    // Still true because the policy has not given up; after giving up it is false, as the cases
    // above show.
    EXPECT_TRUE(policy.fatal());
}

TEST(DecodeFailures, AHeldPictureStretchesTheFirstDeadlineOnce) {
    DecodeFailures policy(true);
    // A hold seen before the start does not count: the deadline is still 100 + 3.
    policy.holdSeen(50);
    EXPECT_EQ(policy.started(100), 103);
    policy.holdSeen(101);
    // The hold at 101 moves the deadline by 10, from 103 to 113; the one at 110 moves nothing.
    EXPECT_EQ(policy.pendingDeadline(), 113);
    policy.holdSeen(110);
    EXPECT_EQ(policy.pendingDeadline(), 113);
    EXPECT_FALSE(policy.deadlinePassed(112.9));
    // The deadline itself counts as passed. It is reported once and then cleared, so 114 gives
    // false.
    EXPECT_TRUE(policy.deadlinePassed(113));
    EXPECT_FALSE(policy.deadlinePassed(114));
    EXPECT_EQ(policy.pendingDeadline(), std::nullopt);
}

TEST(DecodeFailures, APictureEndsTheDeadline) {
    DecodeFailures policy(true);
    policy.started(0);
    policy.pictured();
    EXPECT_EQ(policy.pendingDeadline(), std::nullopt);
    EXPECT_FALSE(policy.deadlinePassed(1000));
}

} // namespace
} // namespace orvanta
