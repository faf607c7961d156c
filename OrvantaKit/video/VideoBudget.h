#pragma once

#include <cstdint>
#include <string_view>

namespace orvanta::VideoBudget {

// What the video sender may spend, in bits a second: a direct route carries a full-pace picture,
// a TURN relay is paid for by the byte and often shared.
struct Limits {
    std::int64_t maxBitrate = 0;
    std::int64_t minBitrate = 0;
    bool operator==(const Limits&) const = default;

    static const Limits direct;
    static const Limits relay;

    // `relay` when either end of the route is a relay candidate ("relay", exact), else `direct`.
    static Limits forRoute(std::string_view localType, std::string_view remoteType);
};

inline constexpr Limits Limits::direct{16'000'000, 4'000'000};
inline constexpr Limits Limits::relay{6'000'000, 1'000'000};

inline Limits Limits::forRoute(std::string_view localType, std::string_view remoteType) {
    return localType == "relay" || remoteType == "relay" ? relay : direct;
}

} // namespace orvanta::VideoBudget
