/*
 * Compares the cursor's current shape with the one last taken and sends its PNG when they differ.
 * `start` looks once at once, then leaves the looking to a timer.
 */
#include "OrvantaHostCore/input/CursorMirror.h"

#include "OrvantaKit/wire/WireLimits.h"

namespace orvanta {

std::shared_ptr<CursorMirror> CursorMirror::make(Send send, Current current,
                                                 std::shared_ptr<Scheduler> scheduler) {
    return std::shared_ptr<CursorMirror>(
        new CursorMirror(std::move(send), std::move(current), std::move(scheduler)));
}

CursorMirror::CursorMirror(Send send, Current current, std::shared_ptr<Scheduler> scheduler)
    : send_(std::move(send)), current_(std::move(current)), scheduler_(std::move(scheduler)) {}

CursorMirror::~CursorMirror() {
    if (timer_)
        timer_->cancel();
}

void CursorMirror::start() {
    tick();
    if (timer_)
        timer_->cancel();
    // Held weakly, since the mirror owns the timer: a strong capture could keep both alive for
    // good.
    timer_ = scheduler_->every(pollEvery, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->tick();
    });
}

void CursorMirror::tick() {
    auto shape = current_();
    if (!shape || (last_ && *last_ == *shape))
        return;
    // Remembered before encoding, so a failed or oversized image is not encoded again at each
    // poll.
    last_ = std::move(shape);
    const auto png = last_->png ? last_->png() : std::nullopt;
    if (!png || png->size() > WireLimits::cursorImage)
        return;
    send_(*png, last_->hot.x, last_->hot.y);
}

} // namespace orvanta
