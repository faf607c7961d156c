#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstddef>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace orvanta {

// An X25519 private key made for one pairing, whose public half travels as 32 raw bytes. Owned by
// one pairing and used from one thread at a time.
class KeyAgreementKey {
public:
    static constexpr std::size_t publicKeySize = 32;

    // A fresh key from the system's random source; throws `CryptoError` when none can be made.
    KeyAgreementKey();

    Bytes publicKey() const;

    // The 32-byte X25519 secret shared with the holder of `peerPublicKey`. Throws `CryptoError`
    // for a key of the wrong size and for a point that would give the all-zero secret.
    Bytes sharedSecret(ByteView peerPublicKey) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

} // namespace orvanta
