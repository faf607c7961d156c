/*
 * Doubles the delay with each failure up to a cap: with limit 60, 6 failures give 32 seconds and 7
 * give 60.
 */
#include "OrvantaKit/support/RetryBackoff.h"

#include <algorithm>

namespace orvanta::RetryBackoff {

std::int64_t delay(std::int64_t failures, std::int64_t limit) {
    if (failures <= 0)
        return 0;
    const std::int64_t exponent = std::min(failures, largestExponent + 1) - 1;
    return std::min(std::int64_t{1} << exponent, limit);
}

} // namespace orvanta::RetryBackoff
