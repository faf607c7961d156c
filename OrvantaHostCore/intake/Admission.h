#pragma once

#include "OrvantaKit/wire/WireLimits.h"

#include <QHostAddress>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

class SignalingConnection;

// Decides whether a new plain TCP connection may wait for its first line, under limits per
// remote address and in all, so idle connections cannot exhaust the host. Pure; main thread.
namespace Admission {

inline constexpr std::size_t perAddress = WireLimits::waitingPerAddress;
inline constexpr std::size_t inAll = WireLimits::waitingConnections;

inline constexpr std::string_view refusedLine =
    "host: 4 connections already wait from one address — refusing";
inline constexpr std::string_view evictedLine =
    "host: 16 connections wait for a hello — closing one";

struct Decision {
    bool admitted = false;
    // The waiting connection to close to make room: an index into the addresses given.
    std::optional<std::size_t> evict;
    // The intake line to print (through the rate limit), if any.
    std::optional<std::string_view> line;
};

// `waiting` holds the address texts of the plain connections now waiting, oldest first. At the
// total limit the oldest connection of the busiest address makes room; among equally busy
// addresses, the one whose oldest connection came first.
Decision decide(const std::vector<std::string>& waiting, const std::string& address);

} // namespace Admission

// A remote address as the per-address limit counts it: an IPv4 address (also one mapped into
// IPv6) in dotted form; any other IPv6 address as its /64 network, the first 8 bytes in 16
// lower-case hex digits and "/64", so the scope and the spelling never split one address in two.
// One machine holds a whole /64 and can speak from as many of its addresses as it likes: counted
// one by one, they would fill every waiting slot.
std::string addressText(const QHostAddress& address);
// The connection's remote address so; a name as it is, and nothing when none is known.
std::string addressText(const SignalingConnection& connection);

} // namespace orvanta
