/*
 * Asks for a rebuild when the current session fails, but gives up for good if the last rebuild was
 * asked for under 60 seconds ago, so failures at 0 and 60 both rebuild.
 */
#include "OrvantaKit/video/EncoderFailures.h"

namespace orvanta {

EncoderFailures::Action EncoderFailures::note(std::uint64_t session, std::uint64_t current,
                                              double now) {
    if (session != current || gaveUp_)
        return Action::ignore;
    if (last_ && now - *last_ < window) {
        gaveUp_ = true;
        return Action::giveUp;
    }
    last_ = now;
    return Action::rebuild;
}

} // namespace orvanta
