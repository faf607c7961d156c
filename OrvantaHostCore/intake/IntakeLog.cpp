/*
 * Prints a line or only counts it, by the time since the last print.
 */
#include "OrvantaHostCore/intake/IntakeLog.h"

#include "OrvantaKit/support/Log.h"

#include <string>

namespace orvanta {

void IntakeLog::line(std::string_view text, double now) {
    // After a print at 0, calls at 3 and 9 are counted and one at 10 prints with "(2 more since
    // the last line)".
    if (now - last_ < quietPeriod) {
        ++skipped_;
        return;
    }
    std::string whole(text);
    if (skipped_ > 0)
        whole += " (" + std::to_string(skipped_) + " more since the last line)";
    Log::line(whole);
    last_ = now;
    skipped_ = 0;
}

} // namespace orvanta
