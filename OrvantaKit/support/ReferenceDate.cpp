#include "OrvantaKit/support/ReferenceDate.h"

#include <cmath>

namespace orvanta::ReferenceDate {
namespace {

using Ticks = TimePoint::duration;
constexpr double ticksPerSecond = static_cast<double>(Ticks::period::den) / Ticks::period::num;
// Constant-initialised: other files' globals (dates in tables, say) call fromSeconds while the
// program starts, in an order between files that nothing fixes.
constexpr Ticks offset = std::chrono::seconds(unixOffset);
// Whole seconds either side of 2001 that a clock tick count holds with room to spare.
constexpr double reach =
    static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(Ticks::max()).count()) -
    2.0 * unixOffset;

} // namespace

double seconds(TimePoint date) {
    // Whole seconds and the fraction apart: one double of 64-bit ticks would round away the
    // fraction's low digits.
    const Ticks since = date.time_since_epoch() - offset;
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    const Ticks rest = since - whole;
    return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / ticksPerSecond;
}

std::optional<TimePoint> fromSeconds(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > reach)
        return std::nullopt;
    const double whole = std::floor(seconds);
    const double fraction = seconds - whole;
    const auto ticks =
        std::chrono::duration_cast<Ticks>(std::chrono::seconds(static_cast<std::int64_t>(whole))) +
        Ticks(std::llround(fraction * ticksPerSecond));
    return TimePoint(ticks + offset);
}

} // namespace orvanta::ReferenceDate
