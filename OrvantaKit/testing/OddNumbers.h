#pragma once

#include <limits>

namespace orvanta::testing {

// The numbers a peer may send that measure nothing: every reader of a peer's numbers is tried
// with them.
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

} // namespace orvanta::testing
