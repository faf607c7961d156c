#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/JsonFields.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/trust/SignedDeviceList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

// One message of the rendezvous service's WebSockets: the host's control link to its room and
// each dial-back. A value; any thread.
struct RendezvousMessage {
    // "challenge": the service's challenge; the host signs its UTF-8 bytes.
    struct Challenge {
        std::string nonce;
        bool operator==(const Challenge&) const = default;
    };
    // "auth": the host's 65-byte X9.63 key and a raw 64-byte P-256 signature (r then s).
    struct Auth {
        Bytes key;
        Bytes signature; // "sig"
        bool operator==(const Auth&) const = default;
    };
    // "pair": a device's pairing token; never expected on the host's links.
    struct Pair {
        Bytes token;
        bool operator==(const Pair&) const = default;
    };
    // "welcome": admitted to the room; whether the room expects keep-alive pings.
    struct Welcome {
        bool keepAlive = false;
        bool operator==(const Welcome&) const = default;
    };
    // "bridged": the dial-back reaches a device; the ICE servers for its session, as sent.
    struct Bridged {
        std::vector<Rendezvous::IceServer> ice;
        bool operator==(const Bridged&) const = default;
    };
    // "refused": the dial-back is refused, with the service's reason word.
    struct Refused {
        std::string reason;
        bool operator==(const Refused&) const = default;
    };
    // "list": the Mac's signed device list.
    struct List {
        SignedDeviceList list;
        bool operator==(const List&) const = default;
    };
    // "list-refused": reason "older" with the highest version the service has seen.
    struct ListRefused {
        std::string reason;
        std::optional<std::int64_t> highWater;
        bool operator==(const ListRefused&) const = default;
    };
    // "pairing": Add a Device is open, with the rendezvous pairing token and the code's expiry
    // in whole seconds since 1970.
    struct Pairing {
        Bytes token;
        std::int64_t until = 0;
        bool operator==(const Pairing&) const = default;
    };
    // "in-use"
    struct InUse {
        bool inUse = false;
        bool operator==(const InUse&) const = default;
    };
    // "incoming": a device waits; dial back to this session id.
    struct Incoming {
        std::string session;
        bool operator==(const Incoming&) const = default;
    };
    // "pairing-closed"
    struct PairingClosed {
        bool operator==(const PairingClosed&) const = default;
    };
    // "mac-ping": the host's keep-alive.
    struct Ping {
        bool operator==(const Ping&) const = default;
    };
    // "mac-pong": the service's answer to a ping.
    struct Pong {
        bool operator==(const Pong&) const = default;
    };

    using Value = std::variant<Challenge, Auth, Pair, Welcome, Bridged, Refused, List, ListRefused,
                               Pairing, InUse, Incoming, PairingClosed, Ping, Pong>;
    Value value;

    RendezvousMessage(Value v) : value(std::move(v)) {}
    template <class Case> RendezvousMessage(Case c) : value(std::move(c)) {}

    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    // The wire name of the case ("welcome", "mac-ping", ...).
    const char* type() const;

    json::Json toJson() const;
    static RendezvousMessage fromJson(const json::Json& object);

    bool operator==(const RendezvousMessage&) const = default;
};

} // namespace orvanta
