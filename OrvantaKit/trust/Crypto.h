#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstddef>
#include <stdexcept>

namespace orvanta {

// A failure inside the cryptographic library (random source, key agreement, key derivation,
// signing). Callers pass it on unchanged; its text names the operation that failed.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The primitives that pairing and session proofs are built from, on OpenSSL 3. Pure apart from
// the random source; any thread.
namespace Crypto {

// Bytes from the system's cryptographic random source; throws `CryptoError` when it fails.
Bytes randomBytes(std::size_t count);

// HKDF with SHA-256 (RFC 5869), extract and expand.
Bytes hkdfSha256(ByteView keyMaterial, ByteView salt, ByteView info, std::size_t length);

// HMAC-SHA256 of `data` under `key`: 32 bytes.
Bytes hmacSha256(ByteView key, ByteView data);

// Whether two byte strings are equal, in a time that depends only on their lengths.
bool constantTimeEqual(ByteView a, ByteView b);

} // namespace Crypto

} // namespace orvanta
