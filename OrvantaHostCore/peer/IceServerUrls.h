#pragma once

#include "OrvantaKit/rendezvous/Rendezvous.h"

#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// The STUN and TURN servers of a session in the URL forms webrtcbin takes: "stun://host:port" for
// its one STUN server, "turn(s)://user:password@host:port" for each TURN server, the user name and
// password percent-escaped. The result holds credentials: it is never logged. Pure; any thread.
namespace IceServerUrls {

struct ForWebrtcbin {
    // libnice asks one STUN server; the first usable URL is it.
    std::optional<std::string> stun;
    std::vector<std::string> turn;

    bool operator==(const ForWebrtcbin&) const = default;
};

// Maps "stun:", "turn:" and "turns:" URLs (with an optional port and, for TURN, an optional
// "transport" of "udp" or "tcp"). Leaves out URLs of other schemes, URLs it cannot read, and
// TURN URLs of a server without a user name and credential, which no relay accepts.
ForWebrtcbin forWebrtcbin(const std::vector<Rendezvous::IceServer>& servers);

} // namespace IceServerUrls

} // namespace orvanta
