#pragma once

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace orvanta {

// Virtual time for tests: nothing runs until the test says so, and `advance(60)` runs a minute of
// timers in microseconds, in the order they fall due, moving the clock to each one's time as it
// goes. The test's thread is the main thread; `post` may be called from any thread.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>());

    const std::shared_ptr<ManualClock>& clock() const { return clock_; }
    // Virtual seconds since the scheduler was made.
    double now() const { return now_; }

    void post(Work work) override;
    Timer after(double seconds, Work work) override;
    Timer every(double seconds, Work work) override;

    // Runs everything due up to `seconds` from now, including work scheduled on the way, then
    // leaves the time at that point.
    void advance(double seconds);
    // Runs posted work and work due now, including what that work posts in turn.
    void runPending() { advance(0); }
    // Moves time on until no one-shot work is left (repeating timers run meanwhile), at most
    // `limit` seconds; answers whether none is left. What a test ends with: coroutines that still
    // wait on a timer then finish, rather than waiting forever on a scheduler they keep alive.
    bool settle(double limit);
    // Waits in real time, at most `limit`, until another thread posted work, then runs what is
    // due. Answers whether anything was posted.
    bool waitForPosted(std::chrono::milliseconds limit);
    // Active timers and unrun posts.
    std::size_t pendingCount() const;

private:
    struct Entry {
        Work work;
        std::shared_ptr<Timer::State> state;
        double interval = 0; // 0 for one-shot work
    };
    using Key = std::pair<double, std::uint64_t>; // due time, then order of scheduling

    Timer schedule(double due, double interval, Work work);
    std::function<void()> eraser(Key key);
    void takeIncoming();

    std::shared_ptr<ManualClock> clock_;
    // Timer handles may outlive the scheduler; cancelling them then must not touch it.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    double now_ = 0;
    std::uint64_t order_ = 0;
    std::map<Key, Entry> queue_;

    mutable std::mutex incomingMutex_;
    std::condition_variable incomingPosted_;
    std::vector<Work> incoming_;
};

} // namespace orvanta
