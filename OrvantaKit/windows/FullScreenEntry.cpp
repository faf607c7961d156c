/*
 * Decides when a full screen request is repeated; exactly 1.0 second already counts.
 */
#include "OrvantaKit/windows/FullScreenEntry.h"

namespace orvanta::FullScreenEntry {

bool shouldAskAgain(bool reached, bool askedAgain, double elapsed) {
    return !reached && !askedAgain && elapsed >= askAgainAfter;
}

} // namespace orvanta::FullScreenEntry
