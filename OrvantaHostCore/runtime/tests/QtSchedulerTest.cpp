/*
 * Runs the Qt scheduler against a real event loop and real time: each test queues work or timers,
 * then turns the loop with runUntil until a condition holds. Where something must not happen, a
 * later timer marks the moment by which it would have happened.
 */
#include "OrvantaHostCore/runtime/QtScheduler.h"

#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaKit/transport/tests/QtTestApp.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

class QtSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }
    QtScheduler scheduler;
};

TEST_F(QtSchedulerTest, PostsRunInOrderOnTheMainThreadFromAnyThread) {
    std::vector<int> ran;
    bool onMain = false;
    scheduler.post([&] { ran.push_back(1); });
    std::thread other([&] {
        scheduler.post([&] {
            onMain = isMainThread();
            ran.push_back(2);
        });
    });
    // The first post comes before the thread starts and the second before the join returns, so
    // both are queued in a known order before the loop turns.
    other.join();
    ASSERT_TRUE(test::runUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onMain);
}

TEST_F(QtSchedulerTest, OneShotFiresOnceAndCancelledOneNever) {
    int fired = 0;
    int cancelledFired = 0;
    scheduler.after(0.01, [&] { ++fired; }); // handle dropped: still fires
    Timer cancelled = scheduler.after(0.01, [&] { ++cancelledFired; });
    cancelled.cancel();
    bool late = false;
    // Fires well after both 10 ms timers were due, so a cancelled timer that still ran would have
    // been counted by then.
    scheduler.after(0.1, [&] { late = true; });
    ASSERT_TRUE(test::runUntil([&] { return late; }));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
}

TEST_F(QtSchedulerTest, RepeatingTimerStopsWhenItCancelsItself) {
    int ticks = 0;
    Timer timer;
    timer = scheduler.every(0.005, [&] {
        if (++ticks == 3)
            timer.cancel();
    });
    bool done = false;
    // In 0.1 s a 5 ms timer has time for about 20 ticks, so a count of exactly 3 shows that the
    // cancel took hold.
    scheduler.after(0.1, [&] { done = true; });
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(timer.isActive());
}

QCoro::Task<double> sleepFor(Scheduler& scheduler, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    co_await scheduler.sleep(seconds);
    co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(QtSchedulerTest, SleepResumesTheCoroutineAfterTheDelay) {
    double slept = -1;
    auto task = sleepFor(scheduler, 0.03).then([&](double s) { slept = s; });
    ASSERT_TRUE(test::runUntil([&] { return slept >= 0; }));
    // Asks for 30 ms but accepts 25, which leaves room for a timer that fires slightly early.
    EXPECT_GE(slept, 0.025);
}

} // namespace
} // namespace orvanta
