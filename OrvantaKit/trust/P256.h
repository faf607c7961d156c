#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <memory>
#include <optional>
#include <string>

namespace orvanta {

class IdentityKey;

// ECDSA P-256 with SHA-256 on OpenSSL: the public keys devices and the Mac know each other by, and
// the software private key. Values; any thread.
namespace P256 {

// Length of the uncompressed X9.63 form every public key travels in: 0x04, then X and Y.
inline constexpr std::size_t x963Length = 65;
// Length of a private key's raw scalar.
inline constexpr std::size_t rawLength = 32;
// Length of a signature's raw form: r then s, 32 big-endian bytes each.
inline constexpr std::size_t rawSignatureLength = 64;

// A public key known to be a point on the curve.
class PublicKey {
public:
    // Nothing unless the bytes are an uncompressed point on P-256.
    static std::optional<PublicKey> fromX963(ByteView bytes);

    const Bytes& x963Representation() const { return x963_; }

    // Whether `derSignature` is a strict DER ECDSA signature by this key over `data`. A signature
    // that does not parse, has trailing bytes or is not minimally encoded is false.
    bool isValidSignature(ByteView derSignature, ByteView data) const;

    bool operator==(const PublicKey&) const = default;

private:
    explicit PublicKey(Bytes x963) : x963_(std::move(x963)) {}
    Bytes x963_;
};

// Whether the bytes are a DER ECDSA signature in the one encoding a signer produces (no trailing
// bytes, minimal integers).
bool isStrictDerSignature(ByteView signature);

// The raw 64-byte form of a strict DER signature (the rendezvous service reads that form); none
// for anything that is not one.
std::optional<Bytes> rawSignature(ByteView derSignature);
// The DER form of a raw 64-byte signature; none unless it is 64 bytes with r and s in 1 … n−1.
std::optional<Bytes> derSignature(ByteView rawSignature);

} // namespace P256

// The short text that names a key in log lines and serves as its key id: the first 8 bytes of
// SHA-256 over the X9.63 form, as 16 lower-case hex digits.
std::string fingerprint(const P256::PublicKey& key);

} // namespace orvanta
