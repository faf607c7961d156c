#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

class Settings;

// The ports a person fixes so that a firewall can be opened for the host: the TCP port devices
// connect to, and the UDP ports a session's WebRTC routes use. Each comes from the command line or
// the settings; without either the system chooses, as it does by default. Any thread.
namespace FixedPorts {

struct Range {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool operator==(const Range&) const = default;
};

inline constexpr const char* listenKey = "listenPort";
inline constexpr const char* webrtcKey = "webrtcPorts";

// A port written plainly, 1 to 65535; none for anything else.
std::optional<std::uint16_t> port(std::string_view text);
// "first-last", two such ports with first ≤ last; none for anything else.
std::optional<Range> range(std::string_view text);

// The settings' values. One that is set but unusable is left to the system, with a line saying
// so.
std::optional<std::uint16_t> listenPort(const Settings& settings);
std::optional<Range> webrtcPorts(const Settings& settings);

} // namespace FixedPorts

} // namespace orvanta
