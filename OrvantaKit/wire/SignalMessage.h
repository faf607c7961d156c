#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/JsonFields.h"
#include "OrvantaKit/trust/SignedDeviceList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace orvanta {

// The signaling protocol's versions and the rule that tells which side must update.
struct ProtocolVersion {
    enum class Side { thisSide, peer };

    static constexpr std::int64_t current = 8;
    static constexpr std::int64_t minimum = 8;

    // `peer` when the other side is older than we accept; otherwise `thisSide` when the other
    // side accepts nothing as old as us; otherwise none.
    static std::optional<Side> mustUpdate(std::int64_t version, std::int64_t minimumVersion);
};

// A device's proof that a message came from its identity key. On the wire its fields stand at the
// top level of the message as "key", "cnonce" and "sig".
struct Credentials {
    Bytes key;       // 65-byte X9.63 P-256 point
    Bytes nonce;     // the device's 32 random bytes for this connection
    Bytes signature; // DER ECDSA

    bool operator==(const Credentials&) const = default;
};

// One ICE candidate on the signaling connection.
struct IceCandidate {
    std::string sdp;
    std::optional<std::string> sdpMid;
    std::int32_t sdpMLineIndex = 0;

    bool operator==(const IceCandidate&) const = default;
};

// One line of the signaling connection. A value; any thread.
struct SignalMessage {
    struct Challenge {
        std::string nonce;
        std::int64_t version = 0;
        std::int64_t minimumVersion = 0;
        bool channelBeat = false;
        bool screenInAnswer = false;
        bool operator==(const Challenge&) const = default;
    };
    struct Hello {
        std::int64_t version = 0;
        std::int64_t minimumVersion = 0;
        std::string build;
        std::string device;
        std::optional<Credentials> credentials;
        std::optional<bool> takeover;
        bool operator==(const Hello&) const = default;
    };
    struct Offer {
        std::string sdp;
        std::optional<Bytes> signature;
        bool operator==(const Offer&) const = default;
    };
    struct Answer {
        std::string sdp;
        std::optional<Bytes> signature;
        std::optional<Bytes> screen;
        bool operator==(const Answer&) const = default;
    };
    struct Pair {
        Bytes key;
        std::string name;
        std::string kind;
        Bytes ephemeralKey;
        Bytes mac;
        Bytes signature;
        bool operator==(const Pair&) const = default;
    };
    struct PairConfirm {
        Bytes mac;
        Bytes signature;
        bool operator==(const PairConfirm&) const = default;
    };
    struct PairDone {
        Bytes mac;
        bool operator==(const PairDone&) const = default;
    };
    struct DeviceList {
        SignedDeviceList list;
        bool operator==(const DeviceList&) const = default;
    };
    struct RemoveDevice {
        Bytes target;
        Credentials credentials;
        bool operator==(const RemoveDevice&) const = default;
    };
    struct Candidate {
        IceCandidate candidate;
        bool operator==(const Candidate&) const = default;
    };
    struct Bye {
        std::optional<std::string> reason;
        std::optional<Bytes> signature;
        std::optional<std::string> by;
        bool operator==(const Bye&) const = default;
    };
    struct Asking {
        std::optional<std::string> by;
        std::optional<Bytes> signature;
        bool operator==(const Asking&) const = default;
    };
    struct EndOfCandidates {
        bool operator==(const EndOfCandidates&) const = default;
    };
    struct Ping {
        bool operator==(const Ping&) const = default;
    };

    using Value =
        std::variant<Challenge, Hello, Offer, Answer, Pair, PairConfirm, PairDone, DeviceList,
                     RemoveDevice, Candidate, Bye, Asking, EndOfCandidates, Ping>;
    Value value;

    SignalMessage(Value v) : value(std::move(v)) {}
    template <class Case> SignalMessage(Case c) : value(std::move(c)) {}

    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    // The wire name of the case ("hello", "pair-confirm", ...).
    const char* type() const;

    json::Json toJson() const;
    static SignalMessage fromJson(const json::Json& object);

    bool operator==(const SignalMessage&) const = default;
};

} // namespace orvanta
