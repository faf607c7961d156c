/*
 * Reads the stored failure and decides on a retry by exact, case-sensitive reason words.
 */
#include "OrvantaKit/transport/RendezvousFailure.h"

namespace orvanta {

const std::string* RendezvousFailure::refusal() const {
    // The returned pointer refers into this object, so it must not outlive it or an assignment to
    // it.
    const auto* refused = std::get_if<Refused>(&value_);
    return refused != nullptr ? &refused->reason : nullptr;
}

bool RendezvousFailure::worthRetrying(bool macAway) const {
    const std::string* reason = refusal();
    if (reason == nullptr)
        return true;
    if (*reason == "offline" || *reason == "busy")
        return macAway;
    if (*reason == "untrusted" || *reason == "expired" || *reason == "rate")
        return false;
    return true;
}

} // namespace orvanta
