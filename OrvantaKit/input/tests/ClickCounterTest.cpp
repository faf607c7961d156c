/*
 * Feeds a ClickCounter presses at chosen places and times and checks the click number each one
 * returns.
 */
#include "OrvantaKit/input/ClickCounter.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(ClickCounter, QuickNearPressesCountUpToThree) {
    ClickCounter counter;
    counter.interval = 0.5;
    EXPECT_EQ(counter.registerDown(100, 100, 10.0), 1);
    EXPECT_EQ(counter.registerDown(104, 100, 10.3), 2);
    // This is 0.7 after the first press but 0.4 after the second, and the second is what counts.
    EXPECT_EQ(counter.registerDown(104, 96, 10.7), 3);
    EXPECT_EQ(counter.registerDown(104, 96, 11.0), 3);
    // Too far away.
    EXPECT_EQ(counter.registerDown(111, 96, 11.1), 1);
    // Too late, measured from the last press.
    EXPECT_EQ(counter.registerDown(111, 96, 11.7), 1);
    EXPECT_EQ(counter.count, 1);
}

TEST(ClickCounter, ThePressesLimitsAreInclusive) {
    ClickCounter counter;
    counter.interval = 0.5;
    counter.registerDown(0, 0, 1.0);
    // Each axis is judged alone: 6 on both passes, though the straight distance is about 8.5.
    EXPECT_EQ(counter.registerDown(6, -6, 1.5), 2);
}

} // namespace
} // namespace orvanta
