#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/trust/P256.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

// What a session's hello proved: the challenge sent on its connection, the device's nonce and the
// key that signed. Everything the host signs for the session, and everything the device signs,
// covers them, so no signature passes on another connection. A value; any thread.
struct SessionTrust {
    std::string challenge; // as sent: base64 text, signed as text
    Bytes clientNonce;     // 32 bytes
    P256::PublicKey clientKey;

    bool operator==(const SessionTrust&) const = default;
};

// A connection whose hello carried a valid signature, kept so that even a refusal on it can be
// signed. A value; the server's copies live on the main thread.
struct AnsweredHello {
    // The server's own identity of one connection.
    using ConnectionId = std::uint64_t;

    ConnectionId connection = 0;
    std::string challenge;
    Bytes nonce;
    Bytes key; // X9.63 bytes as the hello carried them

    bool operator==(const AnsweredHello&) const = default;
};

// A hello's nonce is 32 bytes: the device's half of what makes each connection's inputs unique.
inline constexpr std::size_t helloNonceSize = 32;

// Whether `signature` is present, is DER and is `key`'s ECDSA P-256 signature over `input`.
bool isValidDERSignature(ByteView input, const P256::PublicKey& key,
                         const std::optional<Bytes>& signature);

} // namespace orvanta
