#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/trust/P256.h"

#include <memory>
#include <openssl/types.h>

namespace orvanta {

// A key that can sign as this Mac: a software P-256 key, or one held by hardware that never lets
// it out. Code that signs holds the interface and never asks which kind it has (DeviceIdentity
// tells). Implementations are safe to use from any thread.
class IdentityKey {
public:
    virtual ~IdentityKey() = default;

    virtual P256::PublicKey publicKey() const = 0;
    // An ECDSA P-256 signature with SHA-256 over `data`, DER-encoded. Throws the key's error
    // (std::runtime_error for a software key).
    virtual Bytes signature(ByteView data) const = 0;
};

namespace P256 {

// A software P-256 private key. Its raw 32-byte scalar is the form it is stored in; keep copies of
// that scalar short-lived. Immutable once made; any thread.
class PrivateKey final : public IdentityKey {
public:
    // A fresh random key.
    static PrivateKey generate();
    // The key whose scalar is `raw`; nothing unless `raw` is exactly 32 bytes holding a scalar in
    // 1 … n−1.
    static std::optional<PrivateKey> fromRaw(ByteView raw);

    // The 32-byte big-endian private scalar.
    Bytes rawRepresentation() const;

    PublicKey publicKey() const override { return publicKey_; }
    Bytes signature(ByteView data) const override;

private:
    PrivateKey(std::shared_ptr<EVP_PKEY> pkey, PublicKey publicKey);

    std::shared_ptr<EVP_PKEY> pkey_;
    PublicKey publicKey_;
};

} // namespace P256

} // namespace orvanta
