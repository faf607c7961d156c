/*
 * Compares a press in time and place with the one just before it, not with the first, so a slowly
 * drifting series still joins.
 */
#include "OrvantaKit/input/ClickCounter.h"

#include <algorithm>
#include <cmath>

namespace orvanta {

std::int64_t ClickCounter::registerDown(double x, double y, double time) {
    const bool joins = lastDown && time - lastDown->time <= interval &&
                       std::abs(x - lastDown->x) <= slop && std::abs(y - lastDown->y) <= slop;
    count = joins ? std::min<std::int64_t>(count + 1, 3) : 1;
    lastDown = Press{time, x, y};
    return count;
}

} // namespace orvanta
