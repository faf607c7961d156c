/*
 * Filters a peer's ICE candidates by length and count, queues accepted ones until takeHeld is
 * called, and from then on hands each accepted one straight back.
 */
#include "OrvantaKit/media/EarlyCandidates.h"

#include "OrvantaKit/support/Log.h"

#include <utility>

namespace orvanta {

std::vector<IceCandidate> EarlyCandidates::offer(IceCandidate candidate) {
    if (candidate.sdp.size() > lineLimit)
        return {};
    if (taken_ >= perSession) {
        if (!overCapLogged_) {
            Log::line("Dropping the peer's ICE candidates past " + std::to_string(taken_) +
                      " this session");
            overCapLogged_ = true;
        }
        return {};
    }
    if (applied_) {
        ++taken_;
        return {std::move(candidate)};
    }
    // A candidate refused here leaves taken_ unchanged, so it uses up none of the session's 256.
    if (held_.size() >= heldBeforeAnswer)
        return {};
    held_.push_back(std::move(candidate));
    ++taken_;
    return {};
}

std::vector<IceCandidate> EarlyCandidates::takeHeld() {
    applied_ = true;
    return std::exchange(held_, {});
}

} // namespace orvanta
