#pragma once

#include "OrvantaKit/video/VideoBudget.h"

#include <cstdint>
#include <optional>

namespace orvanta {

// Owns the video encoder's bit-rate target where WebRTC would run a bandwidth estimate: it
// starts at the given start (else the limits' minimum), follows the loss the device reports, and
// always stays inside the limits in force. A value; the session peer keeps one on the main thread.
class BitrateController {
public:
    // Under this share of packets lost the route has room: the target grows by `growth`.
    static constexpr double roomyLoss = 0.02;
    static constexpr double growth = 1.05;
    // Over this share the route is overrun: the target falls by half the share lost.
    static constexpr double overrunLoss = 0.10;

    // Takes new limits and answers whether it did: a maximum under the minimum, or a limit of 0
    // or less, is refused and changes nothing. The target becomes `start` when given, else stays
    // where it was (the minimum at first); either way held inside the new limits.
    bool setLimits(std::int64_t max, std::int64_t min, std::optional<std::int64_t> start);

    // One report of the share of packets the device lost (0–1; none: it reported nothing, and
    // the target holds). Answers whether the target changed.
    bool report(std::optional<double> lossShare);

    // None until limits were taken.
    std::optional<std::int64_t> target() const { return target_; }
    std::optional<VideoBudget::Limits> limits() const { return limits_; }

private:
    std::optional<VideoBudget::Limits> limits_;
    std::optional<std::int64_t> target_;
};

} // namespace orvanta
