#include "Orvanta_Host/MemoryReturn.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvanta {
namespace {

TEST(MemoryReturn, TrimsOnceForEachFallInThreads) {
    MemoryReturn::Fall fall;
    struct Step {
        std::size_t threads;
        bool trims;
    };
    const Step steps[] = {
        {10, false}, {40, false}, // a session starts its threads
        {25, true},  {12, true},  // they go, some after the others
        {12, false},              // idle: nothing more to give back
        {0, false},               // /proc unreadable
        {30, false}, {11, true},  // the next session
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.threads);
        EXPECT_EQ(fall.note(step.threads), step.trims);
    }
}

TEST(MemoryReturn, CountsThisProcessesThreads) {
    const std::size_t before = MemoryReturn::threads();
    ASSERT_GT(before, 0u);
    std::size_t during = 0;
    std::thread([&] { during = MemoryReturn::threads(); }).join();
    EXPECT_EQ(during, before + 1);
}

} // namespace
} // namespace orvanta
