#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/JsonFields.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// What the rendezvous service's protocol needs beyond its messages: room names, the pairing
// token, the service's address, the keep-alive constants, the ICE servers the host accepts, and
// the presence records the device side exchanges over HTTP. Pure; any thread.
namespace Rendezvous {

// The room expects a ping at least this often while it asks for keep-alive (seconds).
inline constexpr double pingEvery = 30;
// A room link that heard nothing for this long is dead and signs in again (seconds): two and a
// half missed pings.
inline constexpr double deadAfter = 75;

// Mixed into the pairing token so it belongs to this program's rendezvous pairing alone; the
// device derives the same token.
inline constexpr std::string_view pairingLabel = "Orvanta rendezvous pairing v1";

// One STUN or TURN server as the service hands it out and the peer connection takes it.
struct IceServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;

    json::Json toJson() const;
    static IceServer fromJson(const json::Json& object);

    bool operator==(const IceServer&) const = default;
};

// The device side's presence question about one Mac.
struct PresenceRequest {
    std::string room;
    Bytes key;               // the asking device's public key
    std::int64_t minute = 0; // the minute stamp the signature covers
    Bytes sig;               // over the presence signing input of room, key and minute

    json::Json toJson() const;
    static PresenceRequest fromJson(const json::Json& object);

    bool operator==(const PresenceRequest&) const = default;
};

// The service's answer about one Mac.
struct Presence {
    bool online = false;
    bool inUse = false;
    // Until when the Mac's monitors are covered, as the service reports it; left out of the JSON
    // when absent or not a finite number.
    std::optional<double> coveredUntil = std::nullopt;

    json::Json toJson() const;
    static Presence fromJson(const json::Json& object);

    bool operator==(const Presence&) const = default;
};

// The room name of a public key (its 65-byte X9.63 form): SHA-256 as 64 lower-case hex digits.
std::string room(ByteView key);

// The 32-byte token announced to the room while a pairing code is open: HKDF-SHA256 of the
// code's secret, no salt, `pairingLabel` as info.
Bytes pairingToken(ByteView secret);

// The service's address, a build setting; none when it is not set or does not parse, and the host
// then works on the local network only.
std::optional<std::string> baseURL();

// The relay provider's domain, a build setting; its STUN and TURN hosts are "stun." and "turn."
// in front of it.
std::string_view relayDomain();

// One server with the provider's STUN URL, no user name and no credential.
const std::vector<IceServer>& defaultIceServers();

// The provider's TURN URLs worth using: UDP on 3478 and TLS on 443.
const std::array<std::string, 2>& preferredTurnURLs();

// The servers the host accepts out of the service's list: only the first 8 servers and the first
// 16 URLs of each are looked at, only URLs of the provider's shape are kept, and of its TURN URLs
// only the preferred ones when any of them is offered. Never empty: without any server left it
// gives `defaultIceServers()`.
std::vector<IceServer> cleanIceServers(const std::vector<IceServer>& servers);

} // namespace Rendezvous

} // namespace orvanta
