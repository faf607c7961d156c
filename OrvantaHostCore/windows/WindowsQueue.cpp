/*
 * Lets a coroutine on the main thread wait for time or for a condition, and lets a shared token
 * end that wait early. waitUntil repeats a check with sleeps between; sleep awaits an object that
 * arms a timer and hangs a hook on the token, and whichever comes first resumes the coroutine. The
 * state both callbacks need is shared, so it outlives a coroutine destroyed in mid-sleep.
 */
#include "OrvantaHostCore/windows/WindowsQueue.h"

#include <algorithm>
#include <cmath>

namespace orvanta {
namespace {

// One sleep that the token can end early. The timer and the cancel hook both lead to `fire`,
// which resumes the sleeper once; a sleeper whose coroutine is gone is never resumed.
struct SleepState {
    std::coroutine_handle<> sleeper;
    Timer timer;
    std::function<void()> forgetHook;
    bool done = false;
    bool abandoned = false;
    bool cancelled = false;

    void fire(bool byCancel) {
        if (done)
            return;
        // Set before the resume, which may run the coroutine on and destroy the sleep object
        // inside this very call; a later fire then returns at once.
        done = true;
        cancelled = byCancel;
        timer.cancel();
        if (!abandoned && sleeper)
            sleeper.resume();
    }
};

class CancellableSleep {
public:
    CancellableSleep(Scheduler& scheduler, double seconds, CancelToken token)
        : scheduler_(scheduler), seconds_(seconds), token_(std::move(token)),
          state_(std::make_shared<SleepState>()) {}
    CancellableSleep(CancellableSleep&&) = default;
    CancellableSleep& operator=(CancellableSleep&&) = delete;
    ~CancellableSleep() {
        // Null once moved from, so the empty shell does not abandon the state its successor holds.
        if (!state_)
            return;
        // A turn already posted by the cancel hook can't be taken back; it still holds the state,
        // and this flag keeps it from resuming a destroyed coroutine.
        state_->abandoned = true;
        state_->timer.cancel();
        if (state_->forgetHook)
            state_->forgetHook();
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> sleeper) {
        state_->sleeper = sleeper;
        state_->timer = scheduler_.after(seconds_, [state = state_] { state->fire(false); });
        // A cancel may come from inside other work on the main thread: resume on a turn of the
        // loop of its own.
        state_->forgetHook = token_.onCancel([state = state_, &scheduler = scheduler_] {
            scheduler.post([state] { state->fire(true); });
        });
    }
    bool await_resume() const noexcept { return !state_->cancelled; }

private:
    Scheduler& scheduler_;
    double seconds_;
    CancelToken token_;
    std::shared_ptr<SleepState> state_;
};

} // namespace

void CancelToken::cancel() {
    if (state_->cancelled)
        return;
    state_->cancelled = true;
    // Taken out first, so a hook that calls its forget function does not change the list being
    // walked.
    auto hooks = std::move(state_->hooks);
    state_->hooks.clear();
    for (auto& [id, hook] : hooks)
        hook();
}

std::function<void()> CancelToken::onCancel(std::function<void()> hook) {
    if (state_->cancelled) {
        hook();
        return [] {};
    }
    const auto id = state_->next++;
    state_->hooks.emplace_back(id, std::move(hook));
    // Weak, because the hook can hold the sleep state, which holds this function: a strong pointer
    // would close a ring that keeps them all alive.
    return [weak = std::weak_ptr<State>(state_), id] {
        if (const auto state = weak.lock())
            std::erase_if(state->hooks, [id](const auto& entry) { return entry.first == id; });
    };
}

WindowsQueue::WindowsQueue(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock)
    : Waits(scheduler, std::move(clock)),
      queue_(std::make_shared<SerialQueue>(SerialQueue::windows, std::move(scheduler))) {}

std::int64_t Waits::microseconds(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * 1e6));
}

std::int64_t Waits::nowMicroseconds() const {
    return microseconds(clock_->uptime());
}

QCoro::Task<bool> Waits::sleep(double seconds, CancelToken token) {
    if (token.cancelled())
        co_return false;
    co_return co_await CancellableSleep(*scheduler_, seconds, token);
}

QCoro::Task<bool> Waits::waitUntil(double limit, std::function<QCoro::Task<bool>()> check,
                                   CancelToken token) {
    // The check runs before the deadline is looked at, so even a limit of 0 checks once. The last
    // sleep is not shortened: with instant checks and a limit of 0.12 s they fall at 0, 50, 100
    // and 150 ms, and the one at 150 is the last.
    const std::int64_t deadline = nowMicroseconds() + microseconds(limit);
    for (;;) {
        if (token.cancelled())
            co_return false;
        if (co_await check())
            co_return true;
        if (nowMicroseconds() >= deadline)
            co_return false;
        if (!co_await sleep(poll, token))
            co_return false;
    }
}

} // namespace orvanta
