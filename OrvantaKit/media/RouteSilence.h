#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace orvanta {

// Tells a break in the route from what arrives on it. The ICE agent says nothing for a long time
// when packets just stop, so a route that brought nothing at all from the device (video feedback,
// channel data, anything) for `gapAfter` seconds counts as broken, and the first packet after that
// as its return. A value; the session peer keeps one on the main thread and feeds it, every
// `checkEvery` seconds, the number of packets that have arrived so far.
class RouteSilence {
public:
    // A device that takes the picture sends feedback on it several times a second, and its
    // keep-alive beats besides; WebRTC's own agents call a route this quiet disconnected.
    static constexpr double gapAfter = 2.5;
    // Often enough that the gap is seen within a tenth of its time.
    static constexpr double checkEvery = 0.25;

    // Nothing came for `seconds`: the route has a gap.
    struct Silent {
        double seconds = 0;
        bool operator==(const Silent&) const = default;
    };
    // Packets came again after `seconds` without any.
    struct Back {
        double seconds = 0;
        bool operator==(const Back&) const = default;
    };
    using Change = std::variant<Silent, Back>;

    // The count of packets arrived so far, at `now` (seconds on a monotonic clock). The first
    // check starts the watch.
    std::optional<Change> check(std::uint64_t arrived, double now);

    bool isSilent() const { return silent_; }

private:
    std::optional<std::uint64_t> arrived_;
    double lastArrival_ = 0;
    bool silent_ = false;
};

} // namespace orvanta
