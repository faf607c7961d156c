/*
 * Checks the countdown line in two ways: its text as a pure function of two dates, and a live
 * widget driven by a manual scheduler. The widget takes its clock from that same scheduler, so
 * advancing it moves the time and runs the due ticks together, with no real waiting.
 */
#include "Orvanta_Host/pairing/ExpiryCountdown.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "Orvanta_Host/testing/GuiTestApp.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvanta {
namespace {

// Fractional seconds do not convert to the clock's own duration implicitly, hence the cast. A
// negative number gives a date before the start.
Date after(const Date& start, double seconds) {
    return start +
           std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

TEST(ExpiryCountdown, ShowsTheSecondsLeftRoundedUp) {
    const Date now(ManualClock::defaultStart);
    // Part of a second counts as a whole one: 59.2 left reads 1:00 and 0.4 reads 0:01, so 0:00
    // appears only at expiry. A date already past, such as -5, stays at 0:00.
    const std::vector<std::pair<double, QString>> cases = {
        {95, "1:35"},   {59.2, "1:00"}, {60, "1:00"}, {61, "1:01"},
        {600, "10:00"}, {0.4, "0:01"},  {0, "0:00"},  {-5, "0:00"},
    };
    for (const auto& [left, shown] : cases)
        EXPECT_EQ(ExpiryCountdown::countdownText(now, after(now, left)),
                  "Works once · expires in " + shown)
            << left;
}

TEST(ExpiryCountdown, TicksEachSecondWhileItsSpokenLabelStays) {
    test::guiApp();
    auto scheduler = std::make_shared<ManualScheduler>();
    const Date expires = after(scheduler->clock()->now(), 95);
    ExpiryCountdown countdown(expires, scheduler->clock(), scheduler);
    EXPECT_EQ(countdown.text(), "Works once · expires in 1:35");
    const QString spoken = countdown.accessibleName();
    EXPECT_TRUE(spoken.startsWith("Works once, until ")) << spoken.toStdString();

    scheduler->advance(1);
    EXPECT_EQ(countdown.text(), "Works once · expires in 1:34");
    // This makes 101 seconds in all, 6 past the expiry, so the text must stop at zero.
    scheduler->advance(100);
    EXPECT_EQ(countdown.text(), "Works once · expires in 0:00");
    EXPECT_EQ(countdown.accessibleName(), spoken);
}

TEST(ExpiryCountdown, StopsTickingWhenGone) {
    test::guiApp();
    auto scheduler = std::make_shared<ManualScheduler>();
    { ExpiryCountdown countdown(scheduler->clock()->now(), scheduler->clock(), scheduler); }
    // The inner block has destroyed the countdown by now. A tick still pending would run in the
    // advance below, after its widget is gone.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    scheduler->advance(5);
}

} // namespace
} // namespace orvanta
