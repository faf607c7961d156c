/*
 * Runs work in virtual time from one queue ordered by due time and then by order of scheduling.
 * Posts from other threads wait in a separate list under a lock and join the queue as `advance` or
 * `settle` goes round; the queue itself is touched without the lock, on the test's thread alone.
 */
#include "OrvantaHostCore/runtime/ManualScheduler.h"

#include <algorithm>

namespace orvanta {

ManualScheduler::ManualScheduler(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

void ManualScheduler::post(Work work) {
    {
        std::lock_guard lock(incomingMutex_);
        incoming_.push_back(std::move(work));
    }
    incomingPosted_.notify_all();
}

Timer ManualScheduler::after(double seconds, Work work) {
    return schedule(now_ + std::max(seconds, 0.0), 0, std::move(work));
}

Timer ManualScheduler::every(double seconds, Work work) {
    const double interval = std::max(seconds, shortestInterval);
    return schedule(now_ + interval, interval, std::move(work));
}

Timer ManualScheduler::schedule(double due, double interval, Work work) {
    auto state = std::make_shared<Timer::State>();
    // The running number keeps keys unique and lets work due at the same time run in the order it
    // was scheduled.
    const Key key{due, order_++};
    state->release = eraser(key);
    queue_.emplace(key, Entry{std::move(work), state, interval});
    return Timer(state);
}

// Cancelled work leaves the queue at once, so pendingCount() tells what is really left.
std::function<void()> ManualScheduler::eraser(Key key) {
    // The key is fixed here, so a timer that is queued again needs a new eraser.
    return [this, key, life = std::weak_ptr<int>(life_)] {
        if (const auto alive = life.lock())
            queue_.erase(key);
    };
}

void ManualScheduler::takeIncoming() {
    std::vector<Work> posted;
    {
        std::lock_guard lock(incomingMutex_);
        // Swapped out under the lock, so other threads can go on posting.
        posted.swap(incoming_);
    }
    for (auto& work : posted) {
        auto state = std::make_shared<Timer::State>();
        queue_.emplace(Key{now_, order_++}, Entry{std::move(work), state, 0});
    }
}

void ManualScheduler::advance(double seconds) {
    const double target = now_ + std::max(seconds, 0.0);
    for (;;) {
        takeIncoming();
        if (queue_.empty() || queue_.begin()->first.first > target)
            break;
        // Taken out before it runs, as the work may itself change the queue.
        auto node = queue_.extract(queue_.begin());
        const double due = node.key().first;
        Entry entry = std::move(node.mapped());
        if (due > now_) {
            clock_->advance(due - now_);
            now_ = due;
        }
        if (!entry.state->active)
            continue;
        if (entry.interval == 0) {
            // Marked finished before running, so cancelling from inside the work has nothing left
            // to erase.
            entry.state->active = false;
            entry.state->release = nullptr;
            runGuarded(entry.work);
            continue;
        }
        // Re-queue before running, so the work may cancel its own timer.
        const Key next{due + entry.interval, order_++};
        entry.state->release = eraser(next);
        auto& queued = queue_.emplace(next, std::move(entry)).first->second;
        // Runs a copy, because work that cancels its own timer erases the queue entry holding the
        // original.
        const Work work = queued.work;
        runGuarded(work);
    }
    if (target > now_) {
        clock_->advance(target - now_);
        now_ = target;
    }
}

bool ManualScheduler::settle(double limit) {
    const double end = now_ + std::max(limit, 0.0);
    for (;;) {
        takeIncoming();
        // The queue is sorted, so the first one-shot entry is also the earliest.
        const auto oneShot = std::find_if(queue_.begin(), queue_.end(),
                                          [](const auto& entry) { return entry.second.interval == 0; });
        if (oneShot == queue_.end())
            return true;
        const double due = oneShot->first.first;
        if (due > end) {
            advance(end - now_);
            return false;
        }
        advance(due - now_);
    }
}

bool ManualScheduler::waitForPosted(std::chrono::milliseconds limit) {
    bool posted = false;
    {
        std::unique_lock lock(incomingMutex_);
        // The condition also covers work posted before the wait began and wake-ups without a post.
        posted = incomingPosted_.wait_for(lock, limit, [this] { return !incoming_.empty(); });
    }
    runPending();
    return posted;
}

std::size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(incomingMutex_);
    return queue_.size() + incoming_.size();
}

} // namespace orvanta
