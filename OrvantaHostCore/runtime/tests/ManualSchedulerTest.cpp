/*
 * Exercises a scheduler whose clock moves only when the test tells it to, so minutes of timers,
 * repeats and coroutine sleeps pass without real waiting. Work runs on the test's thread inside
 * advance, runPending, waitForPosted or settle, and the checks compare what ran with the virtual
 * time it ran at.
 */
#include "OrvantaHostCore/runtime/ManualScheduler.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

TEST(ManualScheduler, AMinuteTimerFiresWhenTheTestAdvancesAMinute) {
    ManualScheduler scheduler;
    const Date start = scheduler.clock()->now();
    std::optional<Date> firedAt;
    const Timer timer = scheduler.after(60, [&] { firedAt = scheduler.clock()->now(); });

    // The two steps add up to 60 s: at 59.999 the timer is still pending, and the last millisecond
    // makes it due. The exact comparison below leaves no room for rounding in the clock.
    scheduler.advance(59.999);
    EXPECT_FALSE(firedAt);
    EXPECT_TRUE(timer.isActive());
    scheduler.advance(0.001);
    ASSERT_TRUE(firedAt);
    EXPECT_EQ(*firedAt - start, std::chrono::seconds(60));
    EXPECT_FALSE(timer.isActive());
}

TEST(ManualScheduler, RunsDueWorkInTimeOrderWithTheClockAtEachDueTime) {
    ManualScheduler scheduler;
    std::vector<std::string> ran;
    scheduler.after(3, [&] { ran.push_back("3 at " + std::to_string(scheduler.now())); });
    scheduler.after(1, [&] {
        ran.push_back("1 at " + std::to_string(scheduler.now()));
        // Scheduled on the way and due within the step: runs in the same advance.
        scheduler.after(1, [&] { ran.push_back("2 at " + std::to_string(scheduler.now())); });
    });
    // Due at the same second as the timer above but scheduled after it, so the order of scheduling
    // settles the tie.
    scheduler.after(1, [&] { ran.push_back("1b"); });
    scheduler.post([&] { ran.push_back("posted"); });

    scheduler.advance(3);
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "1 at 1.000000", "1b", "2 at 2.000000",
                                             "3 at 3.000000"}));
    EXPECT_EQ(scheduler.now(), 3);
}

TEST(ManualScheduler, RepeatingTimerRunsUntilCancelledEvenFromItsOwnWork) {
    ManualScheduler scheduler;
    std::vector<double> times;
    // Declared before it is assigned, so the work can capture it by reference and cancel the timer
    // it is running from.
    Timer timer;
    timer = scheduler.every(5, [&] {
        times.push_back(scheduler.now());
        if (times.size() == 3)
            timer.cancel();
    });
    // Within 12 s the timer ticks at 5 and 10. The third tick, at 15, cancels it, so the rest of
    // the next 100 s adds nothing.
    scheduler.advance(12);
    EXPECT_EQ(times, (std::vector<double>{5, 10}));
    scheduler.advance(100);
    EXPECT_EQ(times, (std::vector<double>{5, 10, 15}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(ManualScheduler, CancelledWorkNeverRunsAndCancelIsIdempotent) {
    ManualScheduler scheduler;
    int ran = 0;
    Timer timer = scheduler.after(1, [&] { ++ran; });
    // Shares its state with the first handle, so a cancel through that one must show here too.
    const Timer copy = timer;
    timer.cancel();
    timer.cancel();
    EXPECT_FALSE(copy.isActive());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(2);
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(Timer().isActive());
}

TEST(ManualScheduler, TimerHandleOutlivingTheSchedulerCanStillBeCancelled) {
    Timer timer;
    {
        ManualScheduler scheduler;
        timer = scheduler.after(1, [] {});
    }
    // The scheduler is already gone, so cancelling must not reach back into it.
    timer.cancel();
    EXPECT_FALSE(timer.isActive());
}

TEST(ManualScheduler, WorkThatThrowsIsDroppedAndTheRestRuns) {
    ManualScheduler scheduler;
    bool later = false;
    scheduler.post([] { throw std::runtime_error("boom"); });
    scheduler.post([&] { later = true; });
    scheduler.runPending();
    EXPECT_TRUE(later);
}

TEST(ManualScheduler, WorkPostedFromAnotherThreadRunsOnTheTestThread) {
    ManualScheduler scheduler;
    std::thread::id ranOn;
    std::thread other([&] { scheduler.post([&] { ranOn = std::this_thread::get_id(); }); });
    // Real time passes here, since the other thread may not have posted yet. A failed EXPECT goes
    // on to the join; an early return would destroy a joinable thread and end the process.
    EXPECT_TRUE(scheduler.waitForPosted(5s));
    other.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Returns the number of 0.05 s sleeps taken before the flag was seen or the limit was reached. The
// flag is read only between sleeps, and both references must outlive the task.
QCoro::Task<int> pollUntil(Scheduler& scheduler, const bool& flag, int limit) {
    int polls = 0;
    while (!flag && polls < limit) {
        co_await scheduler.sleep(0.05);
        ++polls;
    }
    co_return polls;
}

TEST(ManualScheduler, SleepingCoroutinePollsOnVirtualTime) {
    ManualScheduler scheduler;
    bool flag = false;
    int polls = -1;
    auto task = pollUntil(scheduler, flag, 60).then([&](int n) { polls = n; });

    // Ten sleeps end by 0.5 s and the eleventh at 0.55, so a flag set at 0.525 is seen after 11
    // polls.
    scheduler.advance(0.525);
    EXPECT_EQ(polls, -1);
    flag = true;
    scheduler.advance(0.05);
    EXPECT_EQ(polls, 11);

    bool never = false;
    int gaveUp = -1;
    auto second = pollUntil(scheduler, never, 60).then([&](int n) { gaveUp = n; });
    // Sixty sleeps of 0.05 s take 3 s; the extra 0.1 s absorbs rounding.
    scheduler.advance(3.1);
    EXPECT_EQ(gaveUp, 60);
}

TEST(ManualScheduler, SettlingRunsTheOneShotWorkLeftAndStopsAtItsLimit) {
    ManualScheduler scheduler;
    int ticks = 0;
    const Timer ticking = scheduler.every(1, [&] { ++ticks; });
    bool flag = false;
    int polls = -1;
    auto task = pollUntil(scheduler, flag, 60).then([&](int n) { polls = n; });
    EXPECT_TRUE(scheduler.settle(60));
    EXPECT_EQ(polls, 60);
    // The repeating timer ran along, and stopped with the last one-shot work.
    EXPECT_GE(ticks, 2);
    EXPECT_LT(scheduler.now(), 3.5);

    // Work that keeps scheduling more stops at the limit.
    std::function<void()> again = [&] { scheduler.after(5, again); };
    // Each run schedules another 5 s later, so one-shot work is always left and settle has to give
    // up after 60 s.
    scheduler.after(5, again);
    const double start = scheduler.now();
    EXPECT_FALSE(scheduler.settle(60));
    EXPECT_DOUBLE_EQ(scheduler.now(), start + 60);
}

} // namespace
} // namespace orvanta
