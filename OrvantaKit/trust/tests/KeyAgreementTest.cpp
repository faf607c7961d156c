#include "OrvantaKit/trust/KeyAgreement.h"

#include "OrvantaKit/trust/Crypto.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(KeyAgreement, BothSidesShareOneSecret) {
    const KeyAgreementKey host;
    const KeyAgreementKey device;
    EXPECT_EQ(host.publicKey().size(), 32u);
    EXPECT_EQ(host.sharedSecret(device.publicKey()), device.sharedSecret(host.publicKey()));
    EXPECT_NE(host.sharedSecret(device.publicKey()),
              host.sharedSecret(KeyAgreementKey().publicKey()));
}

TEST(KeyAgreement, RefusesUnusablePeerKeys) {
    const KeyAgreementKey key;
    // The all-zero point has small order and would make the shared secret all zeros.
    EXPECT_THROW(key.sharedSecret(Bytes(32, 0)), CryptoError);
    EXPECT_THROW(key.sharedSecret(Bytes(31, 9)), CryptoError);
    EXPECT_THROW(key.sharedSecret(Bytes(33, 9)), CryptoError);
}

} // namespace
} // namespace orvanta
