#pragma once

#include <cstdint>

namespace orvanta {

// The delay before the next attempt after failures in a row, shared by the listener and the
// rendezvous link. Pure; any thread.
namespace RetryBackoff {

// 2^(n − 1) stops growing here, so the power never overflows however long the failures last.
inline constexpr std::int64_t largestExponent = 16;

// Whole seconds before retrying after `failures` consecutive failures: 0 for none, else
// min(2^(min(failures, 17) − 1), limit).
std::int64_t delay(std::int64_t failures, std::int64_t limit);

} // namespace RetryBackoff

} // namespace orvanta
