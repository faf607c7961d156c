/*
 * Counts decoder failures and watches a first-picture deadline, both leading to one latch,
 * `done_`, so that a give-up is answered at most once. `started` sets the deadline; `pictured`
 * ends the wait for it and resets the count. In the background failures are not counted and a
 * passed deadline is not acted on, yet `fatal` still works.
 */
#include "OrvantaKit/video/DecodeFailures.h"

#include <algorithm>

namespace orvanta {

void DecodeFailures::setInForeground(bool foreground) {
    inForeground_ = foreground;
    if (!foreground)
        failures_ = 0;
}

std::optional<double> DecodeFailures::pendingDeadline() const {
    if (!onH265_ || pictured_ || done_)
        return std::nullopt;
    return deadline_;
}

std::optional<double> DecodeFailures::started(double now) {
    deadline_ = now + firstPictureWithin;
    return pendingDeadline();
}

void DecodeFailures::holdSeen(double now) {
    if (waitedForHold_ || !deadline_)
        return;
    // Started at 100, the deadline is 103; a hold seen at 101 moves it to 113, and later holds
    // change nothing.
    deadline_ = std::max(*deadline_, now + heldPictureWithin);
    waitedForHold_ = true;
}

void DecodeFailures::pictured() {
    failures_ = 0;
    pictured_ = true;
}

bool DecodeFailures::failed() {
    if (!onH265_ || done_ || !inForeground_)
        return false;
    ++failures_;
    if (failures_ < limit)
        return false;
    done_ = true;
    return true;
}

bool DecodeFailures::deadlinePassed(double now) {
    if (!onH265_ || done_ || !inForeground_ || pictured_ || !deadline_ || now < *deadline_)
        return false;
    done_ = true;
    return true;
}

bool DecodeFailures::fatal() {
    if (!onH265_ || done_)
        return false;
    done_ = true;
    return true;
}

} // namespace orvanta
