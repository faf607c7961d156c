/*
 * Checks a limiter that prints a burst of lines at once, holds what follows and tells its count
 * when the period ends. Time moves only through the ManualScheduler's advance().
 */
#include "OrvantaHostCore/intake/LineRation.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Lines = std::vector<std::string>;

TEST(LineRation, AFloodPrintsItsFirstLineThenACountAMinute) {
    Log::Capture log;
    ManualScheduler scheduler;
    LineRation ration(scheduler);
    for (int i = 0; i < 1000; ++i)
        ration.line("dropped");
    // One of the 1000 lines is printed and 999 are held for the count.
    EXPECT_EQ(log.lines(), Lines{"dropped"});
    scheduler.advance(LineRation::period);
    EXPECT_EQ(log.lines(), (Lines{"dropped", "dropped (999 more in the last minute)"}));

    // Still going: the next minute is its count alone.
    ration.line("dropped");
    ration.line("dropped");
    // One short of the period the two held lines are still untold; the last step brings their
    // count.
    scheduler.advance(LineRation::period - 1);
    EXPECT_EQ(log.lines().size(), 2u);
    scheduler.advance(1);
    EXPECT_EQ(log.lines().back(), "dropped (2 more in the last minute)");

    // A quiet minute after it, the next one prints at once.
    scheduler.advance(LineRation::period);
    ration.line("dropped again");
    EXPECT_EQ(log.lines().back(), "dropped again");
    // Nothing was held after that line, so no count follows it, however long the wait.
    scheduler.advance(10 * LineRation::period);
    EXPECT_EQ(log.lines().back(), "dropped again");
}

TEST(LineRation, ABurstPrintsInFullAndTheLastHeldLineCarriesTheCount) {
    Log::Capture log;
    ManualScheduler scheduler;
    // With a burst of 2, c and d are held, and the count goes out with the text of d, the later
    // one.
    LineRation ration(scheduler, 2);
    for (const char* text : {"a", "b", "c", "d"})
        ration.line(text);
    scheduler.advance(LineRation::period);
    EXPECT_EQ(log.lines(), (Lines{"a", "b", "d (2 more in the last minute)"}));
}

TEST(LineRation, NothingIsToldAfterItsOwnerWent) {
    Log::Capture log;
    ManualScheduler scheduler;
    {
        LineRation ration(scheduler);
        ration.line("first");
        ration.line("held");
    }
    // The scheduler outlives the ration, so the end of the period must not reach the destroyed
    // object.
    scheduler.advance(LineRation::period);
    EXPECT_EQ(log.lines(), Lines{"first"});
}

} // namespace
} // namespace orvanta
