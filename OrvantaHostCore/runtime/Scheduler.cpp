/*
 * Holds the timer, sleep and guarded-work code that does not depend on which scheduler is in use;
 * a sleep is simply a one-shot timer whose work resumes the coroutine.
 */
#include "OrvantaHostCore/runtime/Scheduler.h"

#include "OrvantaKit/support/Log.h"

#include <exception>
#include <string>

namespace orvanta {

void Timer::cancel() {
    if (!state_ || !state_->active)
        return;
    state_->active = false;
    // The callback is taken out before it runs, so a release that comes back to this timer finds
    // it inactive and nothing to release twice.
    auto release = std::move(state_->release);
    state_->release = nullptr;
    if (release)
        release();
}

bool Timer::isActive() const {
    return state_ && state_->active;
}

void Sleep::await_suspend(std::coroutine_handle<> waiting) {
    timer_ = scheduler_.after(seconds_, [waiting] { waiting.resume(); });
}

void Scheduler::runGuarded(const Work& work) {
    try {
        work();
    } catch (const std::exception& e) {
        Log::line(std::string("host: scheduled work failed (") + e.what() + ") — dropped");
    } catch (...) {
        Log::line("host: scheduled work failed — dropped");
    }
}

} // namespace orvanta
