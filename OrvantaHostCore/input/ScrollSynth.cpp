/*
 * Turns a gesture's running totals, given as fractions of the screen, into whole-point scroll
 * steps, and its final velocity into a decaying coast. current names the open gesture and newest
 * the highest one opened, so late messages cannot reopen a finished gesture. phase may leave a
 * coast behind, which coastStep advances until it is slow enough to end. Returned events must be
 * posted in order, as they open and close phases.
 */
#include "OrvantaHostCore/input/ScrollSynth.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanta {
namespace {

using Phase = ScrollEvent::Phase;
using Momentum = ScrollEvent::Momentum;

const ScrollEvent gestureStart{0, 0, Phase::began, Momentum::none};
const ScrollEvent gestureEnd{0, 0, Phase::ended, Momentum::none};
const ScrollEvent momentumEnd{0, 0, Phase::none, Momentum::end};

// Infinities are held to the limit but NaN passes through, so motion tests its totals beforehand
// and phase tests the velocity afterwards.
double clampTotal(double value) {
    return std::clamp(value, -ScrollSynth::largestTotal, ScrollSynth::largestTotal);
}

void append(std::vector<ScrollEvent>& to, const std::vector<ScrollEvent>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

} // namespace

std::int32_t ScrollSynth::toInt32(double value) {
    if (std::isnan(value))
        return 0;
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    // Clamped before the cast, since converting an out-of-range double is undefined. The fraction
    // is cut towards zero: -2.9 gives -2.
    return static_cast<std::int32_t>(std::trunc(std::clamp(value, lowest, highest)));
}

std::vector<ScrollEvent> ScrollSynth::begin(std::int64_t gesture) {
    if (newest >= gesture)
        return {};
    std::vector<ScrollEvent> events;
    // A coast that has not begun has posted nothing, so it needs no closing event.
    if (coast && coast->begun)
        events.push_back(momentumEnd);
    if (current)
        events.push_back(gestureEnd);
    coast.reset();
    current = gesture;
    newest = gesture;
    // Starts below 0 so that a first motion numbered 0 counts as new.
    seq = -1;
    posted = {};
    events.push_back(gestureStart);
    return events;
}

std::vector<ScrollEvent> ScrollSynth::motion(double x, double y, double w, double h) {
    if (!std::isfinite(x) || !std::isfinite(y))
        return {};
    // Rounded to the nearest point, halves away from zero, as the totals are posted whole.
    const std::int32_t tx = toInt32(std::round(w * clampTotal(x)));
    const std::int32_t ty = toInt32(std::round(h * clampTotal(y)));
    // Differences of rounded totals keep rounding errors from adding up: at width 1000, totals
    // 0.0104 and 0.0208 round to 10 and 21, giving steps of 10 and 11. The subtraction is 64-bit
    // because two 32-bit totals can lie further apart than 32 bits hold.
    const std::int64_t dx = std::int64_t{tx} - posted.x;
    const std::int64_t dy = std::int64_t{ty} - posted.y;
    posted = {tx, ty};
    if (dx == 0 && dy == 0)
        return {};
    return {ScrollEvent{toInt32(static_cast<double>(dx)), toInt32(static_cast<double>(dy)),
                        Phase::changed, Momentum::none}};
}

std::vector<ScrollEvent> ScrollSynth::phase(const ScrollPhase& message, double w, double h) {
    std::vector<ScrollEvent> events;
    if (!current || *current != message.gesture) {
        if (newest >= message.gesture)
            return {};
        // The end of a gesture never seen before still opens it, so its events come out as a
        // complete sequence.
        events = begin(message.gesture);
    }
    if (message.phase == ScrollPhase::Phase::began)
        return events;
    // The closing message's totals may include movement no motion message delivered, so that step
    // goes out before the end.
    append(events, motion(message.totalX, message.totalY, w, h));
    current.reset();
    if (message.phase == ScrollPhase::Phase::cancelled) {
        events.push_back({0, 0, Phase::cancelled, Momentum::none});
        return events;
    }
    const double vx = w * clampTotal(message.velocityX);
    const double vy = h * clampTotal(message.velocityY);
    if (std::isfinite(vx) && std::isfinite(vy) && std::hypot(vx, vy) >= coastFrom)
        coast = Coast{vx, vy, 0, 0, false};
    events.push_back(gestureEnd);
    return events;
}

// newest is kept, so late messages cannot reopen the stopped gesture.
std::vector<ScrollEvent> ScrollSynth::stop() {
    std::vector<ScrollEvent> events;
    if (coast && coast->begun)
        events.push_back(momentumEnd);
    if (current)
        events.push_back(gestureEnd);
    current.reset();
    coast.reset();
    return events;
}

std::vector<ScrollEvent> ScrollSynth::coastStep(double elapsed) {
    if (!coast)
        return {};
    // A clock that went backwards moves nothing.
    const double dt = std::max(elapsed, 0.0);
    // Decay follows elapsed time, so two 5 ms steps slow the coast as much as one of 10 ms.
    const double decay = std::pow(decayPerMillisecond, dt * 1000);
    const double dx = coast->vx * dt + coast->carryX;
    const double dy = coast->vy * dt + coast->carryY;
    const std::int32_t stepX = toInt32(dx);
    const std::int32_t stepY = toInt32(dy);
    std::vector<ScrollEvent> events;
    // The first step is posted even when it is zero, to open the momentum; later zero steps are
    // skipped.
    if (stepX != 0 || stepY != 0 || !coast->begun) {
        events.push_back(ScrollEvent{stepX, stepY, Phase::none,
                                     coast->begun ? Momentum::continuing : Momentum::begin});
        coast->begun = true;
    }
    const double vx = coast->vx * decay;
    const double vy = coast->vy * decay;
    if (std::hypot(vx, vy) >= restBelow) {
        coast->vx = vx;
        coast->vy = vy;
        // Carries the unposted fraction: 0.8 points post 0 and keep 0.8, and 0.8 more make 1.6,
        // posting 1 and keeping 0.6.
        coast->carryX = dx - stepX;
        coast->carryY = dy - stepY;
        return events;
    }
    coast.reset();
    events.push_back(momentumEnd);
    return events;
}

} // namespace orvanta
