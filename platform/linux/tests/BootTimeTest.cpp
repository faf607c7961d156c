/*
 * Checks that secondsSinceBoot gives a finite, positive number and that a later reading is not
 * smaller.
 */
#include "platform/linux/BootTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvanta {
namespace {

TEST(BootTime, CountsForwardFromTheBoot) {
    const double first = secondsSinceBoot();
    ASSERT_TRUE(std::isfinite(first));
    EXPECT_GT(first, 0);
    EXPECT_GE(secondsSinceBoot(), first);
}

} // namespace
} // namespace orvanta
