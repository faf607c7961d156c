/*
 * Checks the queue with a real worker thread and a manual scheduler standing in for the main loop.
 * Queued work must run in order on the worker, while a coroutine awaiting run must come back on
 * the test's thread, and only when that thread runs posted work.
 */
#include "OrvantaHostCore/runtime/SerialQueue.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInOrderOnOneThreadOfItsOwn) {
    auto main = std::make_shared<ManualScheduler>();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<bool> done = false;
    {
        // Only the worker touches the two vectors while the queue lives. The join in its
        // destructor makes it safe to read them after this block without a lock.
        SerialQueue queue(SerialQueue::windows, main);
        for (int i = 0; i < 20; ++i)
            queue.async([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                EXPECT_TRUE(queue.isCurrent());
            });
        queue.async([&] { done = true; });
    } // destruction lets queued work finish
    EXPECT_TRUE(done);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 20);
}

// Returns the thread the work ran on and stores the one the coroutine resumed on, so the caller
// can compare the two.
QCoro::Task<std::thread::id> workThere(SerialQueue& queue, std::thread::id* resumedOn) {
    const auto there = co_await queue.run([] { return std::this_thread::get_id(); });
    *resumedOn = std::this_thread::get_id();
    co_return there;
}

QCoro::Task<std::string> failingWork(SerialQueue& queue) {
    try {
        // The exception is thrown on the worker, kept, and thrown again out of this co_await,
        // where the ordinary catch below receives it.
        co_await queue.run([] { throw std::runtime_error("no window"); });
    } catch (const std::runtime_error& e) {
        co_return e.what();
    }
    co_return "not thrown";
}

TEST(SerialQueue, RunResumesOnTheMainThreadWithTheResultOrTheError) {
    auto main = std::make_shared<ManualScheduler>();
    SerialQueue queue(SerialQueue::focus, main);

    std::thread::id resumedOn;
    std::optional<std::thread::id> ranOn;
    auto task = workThere(queue, &resumedOn).then([&](std::thread::id id) { ranOn = id; });
    // Holds even if the worker has already finished, because its resume waits in the manual
    // scheduler until waitForPosted runs it.
    EXPECT_FALSE(ranOn); // resumes only when the main thread turns
    ASSERT_TRUE(main->waitForPosted(5s));
    ASSERT_TRUE(ranOn);
    EXPECT_NE(*ranOn, std::this_thread::get_id());
    EXPECT_EQ(resumedOn, std::this_thread::get_id());

    std::string error;
    auto failing = failingWork(queue).then([&](std::string e) { error = e; });
    ASSERT_TRUE(main->waitForPosted(5s));
    EXPECT_EQ(error, "no window");
}

} // namespace
} // namespace orvanta
