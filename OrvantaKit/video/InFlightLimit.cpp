/*
 * Hands out and takes back the tickets that bound how many frames are being encoded.
 */
#include "OrvantaKit/video/InFlightLimit.h"

namespace orvanta {

std::optional<InFlightLimit::Ticket> InFlightLimit::take(bool keyFrame) {
    if (taken_.size() >= most) {
        ++skipped_;
        // Kept with "or", so a later skipped plain frame cannot cancel an owed key frame.
        keyFrameOwed_ = keyFrameOwed_ || keyFrame;
        return std::nullopt;
    }
    ++nextID_;
    taken_.insert(nextID_);
    const Ticket ticket{nextID_, keyFrame || keyFrameOwed_};
    keyFrameOwed_ = false;
    return ticket;
}

void InFlightLimit::finish(std::uint64_t id) {
    taken_.erase(id);
}

} // namespace orvanta
