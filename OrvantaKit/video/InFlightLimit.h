#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace orvanta {

// Lets at most three frames be inside the encoder at once: further frames are skipped rather than
// queued, and a key frame asked for while frames are skipped is owed to the next frame taken. A
// value; its encoder reads and changes it under its own lock.
class InFlightLimit {
public:
    // A fourth frame waiting would only add a frame of delay to a picture that is already late.
    static constexpr std::size_t most = 3;

    struct Ticket {
        std::uint64_t id = 0;
        bool keyFrame = false;
        bool operator==(const Ticket&) const = default;
    };

    // A ticket for one frame, or none (counted as skipped) while `most` are in flight.
    std::optional<Ticket> take(bool keyFrame);
    // The frame's encode completed, whatever its outcome; an unknown id is ignored.
    void finish(std::uint64_t id);
    // The next frame taken is a key frame (after the encoder was rebuilt).
    void oweKeyFrame() { keyFrameOwed_ = true; }
    // Forgets every ticket of a closed session, whose completions no longer count.
    void forgetAll() { taken_.clear(); }

    std::int64_t inFlight() const { return static_cast<std::int64_t>(taken_.size()); }
    std::int64_t skipped() const { return skipped_; }
    bool keyFrameOwed() const { return keyFrameOwed_; }

private:
    std::int64_t skipped_ = 0;
    std::set<std::uint64_t> taken_;
    std::uint64_t nextID_ = 0;
    bool keyFrameOwed_ = false;
};

} // namespace orvanta
