/*
 * Holds log lines said on two threads a moment apart, then checks that after `stop` a later line
 * goes to standard output while the held ones keep their order and times.
 */
#include "OrvantaHostCore/app/HeldLines.h"

#include "OrvantaHostCore/app/LogStamper.h"
#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace orvanta {
namespace {

TEST(HeldLines, KeepsEachLineWithWhenItWasSaidUntilItStops) {
    const auto clock = std::make_shared<ManualClock>();
    const Date start = clock->now();
    HeldLines held(clock);
    Log::line("host-app: first");
    clock->advance(1.25);
    // Joined before going on, so the order of the two held lines is fixed and the clock stands
    // still while the thread logs.
    std::thread([] { Log::line("host: from another thread"); }).join();

    testing::internal::CaptureStdout();
    held.stop();
    Log::line("after the stop");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after the stop\n");

    EXPECT_EQ(held.began(), start);
    EXPECT_EQ(held.lines(),
              (std::vector<std::string>{"host-app: first", "host: from another thread"}));
    EXPECT_EQ(held.stamped(), LogStamper::stamp(start) + " host-app: first\n" +
                                  LogStamper::stamp(clock->now()) + " host: from another thread\n");
}

} // namespace
} // namespace orvanta
