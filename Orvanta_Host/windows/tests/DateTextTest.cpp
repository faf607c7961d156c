/*
 * Formats one instant for different locales and time zones: the zone decides the day, the locale
 * its order and punctuation.
 */
#include "Orvanta_Host/windows/DateText.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(DateText, AbbreviatedDayAndShortTimeInTheGivenZone) {
    // 2025-01-04 23:30 GMT: already the 5th in Tokyo.
    const Date date(std::chrono::seconds(1'736'033'400));
    EXPECT_EQ(DateText::day(date, "en_US", "GMT"), "Jan 4, 2025");
    EXPECT_EQ(DateText::day(date, "en_US", "Asia/Tokyo"), "Jan 5, 2025");
    // The space before PM is U+202F; an ordinary space would not compare equal.
    EXPECT_EQ(DateText::dayAndTime(date, "en_US", "GMT"), "Jan 4, 2025, 11:30\u202FPM");
    EXPECT_EQ(DateText::day(date, "de_DE", "GMT"), "04.01.2025");
}

} // namespace
} // namespace orvanta
