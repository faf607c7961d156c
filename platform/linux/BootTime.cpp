/*
 * Reads the kernel's boot clock as one double: 5 s and 250,000,000 ns give 5.25.
 */
#include "platform/linux/BootTime.h"

#include <ctime>
#include <limits>

namespace orvanta {

double secondsSinceBoot() {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::numeric_limits<double>::infinity();
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace orvanta
