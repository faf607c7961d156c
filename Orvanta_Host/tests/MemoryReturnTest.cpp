#include "Orvanta_Host/MemoryReturn.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvanta {
namespace {

TEST(MemoryReturn, TrimsOnceForEachSessionOnceItsThreadsAreGone) {
    MemoryReturn::Fall fall;
    struct Step {
        std::vector<bool> sessions; // sessions beginning (true) and ending before the look
        std::size_t threads;
        bool trims;
    };
    const Step steps[] = {
        {{}, 10, false},
        {{}, 10, false}, // idle: nothing to give back
        {{true}, 40, false},
        {{}, 30, false}, // a thread of a live session ends
        {{}, 30, false}, // and the count holds there
        {{false}, 25, false},
        {{}, 12, false},           // its threads go, some after the others
        {{}, 12, true},            // gone
        {{}, 12, false},           // nothing more is owed
        {{}, 0, false},            // /proc unreadable
        {{true, false}, 12, true}, // a session that began and ended between looks
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.threads);
        for (const bool live : step.sessions)
            fall.session(live);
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
