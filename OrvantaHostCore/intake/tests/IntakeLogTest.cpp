/*
 * Feeds lines with times given by hand and checks which reach the log and how the held ones are
 * counted.
 */
#include "OrvantaHostCore/intake/IntakeLog.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(IntakeLog, ABurstPrintsOneLineThenTheTail) {
    Log::Capture log;
    IntakeLog intake;
    intake.line("first", 100);
    intake.line("second", 103);
    intake.line("third", 109.99);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"first"});
    // Exactly ten after the printed line is late enough: 110 prints and tells of the two held at
    // 103 and 109.99.
    intake.line("fourth", 110);
    intake.line("fifth", 125);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"first", "fourth (2 more since the last line)", "fifth"}));
    EXPECT_EQ(intake.skipped(), 0);
}

TEST(IntakeLog, TheFirstLinePrintsAtAnyTime) {
    Log::Capture log;
    IntakeLog intake;
    intake.line("at the start", 0);
    EXPECT_TRUE(log.contains("at the start"));
}

} // namespace
} // namespace orvanta
