/*
 * Checks the conversion between clock dates and seconds counted from the start of 2001, in both
 * directions: exact values around the origin, a round trip of random numbers, and the refusal of
 * numbers that have no date.
 */
#include "OrvantaKit/support/ReferenceDate.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace orvanta {
namespace {

TEST(ReferenceDate, CountsFromTheStartOf2001) {
    using namespace std::chrono;
    const auto start2001 = sys_days{year{2001} / January / 1};
    EXPECT_EQ(ReferenceDate::seconds(start2001), 0.0);
    EXPECT_EQ(ReferenceDate::seconds(start2001 + milliseconds(1500)), 1.5);
    EXPECT_EQ(ReferenceDate::seconds(start2001 - milliseconds(250)), -0.25);
    EXPECT_EQ(*ReferenceDate::fromSeconds(-0.25), start2001 - milliseconds(250));
}

TEST(ReferenceDate, NumbersComeBackUnchanged) {
    // The fixed seed repeats the same generator sequence on each run, so a failure can be
    // reproduced.
    std::mt19937_64 random(2001);
    // From 2e7 up, neighbouring doubles are at least 3.7 ns apart, so a date counted in whole
    // nanoseconds can still tell them apart; nearer zero they lie closer together.
    std::uniform_real_distribution<double> dates(2e7, 3e9); // mid-2001 to the 2090s
    for (int i = 0; i < 10000; ++i) {
        const double seconds = dates(random);
        const auto date = ReferenceDate::fromSeconds(seconds);
        ASSERT_TRUE(date);
        ASSERT_EQ(ReferenceDate::seconds(*date), seconds) << std::hexfloat << seconds;
    }
}

TEST(ReferenceDate, RefusesWhatTheClockCannotHold) {
    // NaN needs its own case because every ordered comparison with it is false; 1e10 seconds is
    // about 317 years, past what 64-bit nanoseconds since 1970 reach (2262).
    for (double seconds : {std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300, 1e10})
        EXPECT_FALSE(ReferenceDate::fromSeconds(seconds)) << seconds;
}

} // namespace
} // namespace orvanta
