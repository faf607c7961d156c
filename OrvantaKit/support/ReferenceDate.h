#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace orvanta {

// Dates in JSON bodies (the signed device list, records on disk) are seconds since 1 January 2001
// 00:00:00 UTC, with fraction. These convert to the clock's nanoseconds without drift: for any date
// from July 2001 on (where a double's step is over a nanosecond) a number read and written again
// is the same number, so a list read back signs to the same body. Pure; any thread.
namespace ReferenceDate {

using TimePoint = std::chrono::system_clock::time_point;

// Seconds from the Unix epoch to 1 January 2001.
inline constexpr std::int64_t unixOffset = 978'307'200;

double seconds(TimePoint date);
// Nothing for a non-finite number or one too far from now for the clock to hold.
std::optional<TimePoint> fromSeconds(double seconds);

} // namespace ReferenceDate

} // namespace orvanta
