/*
 * Compares each packet count with the last one and reports only the turns into and out of silence.
 */
#include "OrvantaKit/media/RouteSilence.h"

namespace orvanta {

std::optional<RouteSilence::Change> RouteSilence::check(std::uint64_t arrived, double now) {
    if (!arrived_) {
        arrived_ = arrived;
        lastArrival_ = now;
        return std::nullopt;
    }
    // Taken before lastArrival_ moves, so Back carries the whole quiet time.
    const double quiet = now - lastArrival_;
    if (arrived != *arrived_) {
        arrived_ = arrived;
        lastArrival_ = now;
        if (!silent_)
            return std::nullopt;
        silent_ = false;
        return Back{quiet};
    }
    if (silent_ || quiet < gapAfter)
        return std::nullopt;
    silent_ = true;
    return Silent{quiet};
}

} // namespace orvanta
