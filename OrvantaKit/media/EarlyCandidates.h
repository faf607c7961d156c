#pragma once

#include "OrvantaKit/wire/SignalMessage.h"

#include <cstddef>
#include <vector>

namespace orvanta {

// Screens the device's ICE candidates before they reach the peer connection, and holds the early
// ones until the answer is applied. A value; one per session, owned by the session peer on the
// main thread.
class EarlyCandidates {
public:
    // A real candidate line is a few hundred bytes; anything longer is junk we won't parse.
    static constexpr std::size_t lineLimit = 1'024;
    // A device sends a handful of candidates before its answer lands; more is a broken peer.
    static constexpr std::size_t heldBeforeAnswer = 64;
    // Each candidate costs connectivity checks; hundreds mean a broken or hostile peer.
    static constexpr std::size_t perSession = 256;

    // The candidates to add to the connection now: the candidate itself once the answer is
    // applied, nothing while it is held or when it is refused.
    std::vector<IceCandidate> offer(IceCandidate candidate);

    // Switches to passing candidates straight through and gives the held ones in arrival order.
    std::vector<IceCandidate> takeHeld();

    std::size_t taken() const { return taken_; }
    std::size_t heldCount() const { return held_.size(); }
    bool applied() const { return applied_; }

private:
    std::vector<IceCandidate> held_;
    bool applied_ = false;
    std::size_t taken_ = 0;
    bool overCapLogged_ = false;
};

} // namespace orvanta
