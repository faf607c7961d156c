/*
 * Moves a bit-rate target up or down by reported packet loss and clamps it to the current limits.
 * Limits must be accepted first; until then reports change nothing. A loss of exactly 0.02 or
 * 0.10, or between them, holds the target.
 */
#include "OrvantaKit/video/BitrateController.h"

#include <algorithm>
#include <cmath>

namespace orvanta {

bool BitrateController::setLimits(std::int64_t max, std::int64_t min,
                                  std::optional<std::int64_t> start) {
    if (min <= 0 || max <= 0 || max < min)
        return false;
    limits_ = VideoBudget::Limits{max, min};
    const std::int64_t wanted = start.value_or(target_.value_or(min));
    target_ = std::clamp(wanted, min, max);
    return true;
}

bool BitrateController::report(std::optional<double> lossShare) {
    if (!limits_ || !target_ || !lossShare || !std::isfinite(*lossShare))
        return false;
    const double loss = std::clamp(*lossShare, 0.0, 1.0);
    // At 1,000,000, a loss of 0.01 gives 1,050,000 and a loss of 0.2 gives 900,000, before the
    // limits apply.
    double next = static_cast<double>(*target_);
    if (loss < roomyLoss)
        next *= growth;
    else if (loss > overrunLoss)
        next *= 1 - loss / 2;
    const auto moved = std::clamp(static_cast<std::int64_t>(std::llround(next)),
                                  limits_->minBitrate, limits_->maxBitrate);
    if (moved == *target_)
        return false;
    target_ = moved;
    return true;
}

} // namespace orvanta
