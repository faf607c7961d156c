#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta {

// What a pairing code carries: the Mac's name and identity key, the code's X25519 key, its secret
// and its expiry. Its text form is what the QR code shows. A value; any thread.
struct PairingOffer {
    using Time = std::chrono::system_clock::time_point;

    // Marks a text as a pairing code of this program.
    static constexpr std::string_view codePrefix = "Orvanta pairing code ";
    // A code must fit a QR code a phone reads at a glance.
    static constexpr std::size_t longestCode = WireLimits::shortText;
    // A host name in a code, in characters.
    static constexpr std::size_t longestHostName = 128;
    // 128 bits: guessing the secret within a code's lifetime is out of reach.
    static constexpr std::size_t secretSize = 16;
    // The one version of the code's layout.
    static constexpr std::string_view version = "1";

    std::string hostName;
    P256::PublicKey hostKey;
    Bytes ephemeralKey; // 32 raw bytes of an X25519 public key
    Bytes secret;
    Time expires;

    // The code text: the prefix, then the query items "v", "n", "k", "e", "s" and "x".
    std::string code() const;

    // Reads a scanned text; throws `notAPairingCode` for anything that is not a well-formed code.
    // The clock is not looked at: an expired offer is refused when pairing starts.
    static PairingOffer parse(std::string_view text);

    bool operator==(const PairingOffer&) const = default;
};

} // namespace orvanta
