#pragma once

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaHostCore/runtime/SerialQueue.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvanta {

// Ends the waits of one procedure early: a cancelled wait ends unfulfilled, never as an error.
// Copies share one token. Main thread.
class CancelToken {
public:
    CancelToken() : state_(std::make_shared<State>()) {}

    void cancel();
    bool cancelled() const { return state_->cancelled; }
    // Runs `hook` once when the token is cancelled (at once when it already is); the answer
    // forgets the hook.
    std::function<void()> onCancel(std::function<void()> hook);

private:
    struct State {
        bool cancelled = false;
        std::uint64_t next = 0;
        std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
    };
    std::shared_ptr<State> state_;
};

// The waits of the window procedures: sleeps that a token ends early, and polls that look at
// once and then every `poll` until a deadline fixed when the wait starts. Time is counted in whole
// microseconds, so that many 50 ms steps add up exactly. Main thread.
class Waits {
public:
    // Waits look again this often.
    static constexpr double poll = 0.05;

    Waits(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock)
        : scheduler_(std::move(scheduler)), clock_(std::move(clock)) {}

    // Sleeps; false when the token was cancelled before or during the sleep (which then ends
    // at once).
    QCoro::Task<bool> sleep(double seconds, CancelToken token = {});
    // Checks at once and then every `poll` until the check answers true (true), or until
    // `limit` seconds have passed since the wait began or the token is cancelled (false).
    QCoro::Task<bool> waitUntil(double limit, std::function<QCoro::Task<bool>()> check,
                                CancelToken token = {});

    // The monotonic clock in whole microseconds.
    std::int64_t nowMicroseconds() const;
    static std::int64_t microseconds(double seconds);
    // Whole milliseconds since `start` (microseconds), cut.
    std::int64_t millisecondsSince(std::int64_t start) const {
        return (nowMicroseconds() - start) / 1000;
    }

    const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }

private:
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<Clock> clock_;
};

// The serial windows queue, on which every accessibility call on windows runs one at a time in
// the order handed over, with the waits between those calls, which sleep on the main thread. Main
// thread; the queue's work runs on its own thread and touches nothing of the main thread's.
class WindowsQueue : public Waits {
public:
    WindowsQueue(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock);

    // `co_await queue.run(work)`: the work on the windows queue, its result back on the main
    // thread.
    template <class F> auto run(F work) { return queue_->run(std::move(work)); }
    SerialQueue& serial() { return *queue_; }

private:
    std::shared_ptr<SerialQueue> queue_;
};

} // namespace orvanta
