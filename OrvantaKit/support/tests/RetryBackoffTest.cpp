/*
 * Pins the retry delay as a function of the failure count and a limit: it doubles from 1 and is
 * cut to the limit.
 */
#include "OrvantaKit/support/RetryBackoff.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvanta {
namespace {

TEST(RetryBackoff, DoublesUpToTheLimit) {
    const std::int64_t expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (std::int64_t n = 1; n <= 8; ++n)
        EXPECT_EQ(RetryBackoff::delay(n, 60), expected[n - 1]) << n;
}

TEST(RetryBackoff, Edges) {
    // Seventeen failures give 2^16 = 65536, and higher counts stay there although the limit is
    // 100000, so the largest count must not overflow the doubling.
    const struct {
        std::int64_t failures, limit, delay;
    } cases[] = {
        {0, 60, 0},
        {-3, 60, 0},
        {17, 100000, 65536},
        {40, 100000, 65536},
        {std::numeric_limits<std::int64_t>::max(), 100000, 65536},
        {1, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RetryBackoff::delay(c.failures, c.limit), c.delay) << c.failures;
}

} // namespace
} // namespace orvanta
