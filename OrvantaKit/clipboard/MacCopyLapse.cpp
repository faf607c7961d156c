/*
 * A copy lapses only while the change count is still its own: at once if asked, otherwise when
 * `lapse` has passed.
 */
#include "OrvantaKit/clipboard/MacCopyLapse.h"

namespace orvanta {

bool MacCopyLapse::hasLapsed(std::int64_t changeCountNow, bool atOnce,
                             ReferenceDate::TimePoint now) const {
    if (changeCountNow != changeCount)
        return false;
    return atOnce || now - at >= lapse;
}

} // namespace orvanta
