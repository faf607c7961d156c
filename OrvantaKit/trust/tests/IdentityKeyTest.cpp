/*
 * Checks that a P-256 private key survives a trip through its raw scalar, and that byte strings
 * which are no valid scalar are refused.
 */
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/testing/TestKeys.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using testing::fromHex;
using testing::macPublic;

TEST(SoftwareKey, IsKeptAsItsScalar) {
    const auto fixed = P256::PrivateKey::fromRaw(testing::macScalar);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->publicKey().x963Representation(), macPublic);
    EXPECT_EQ(fixed->rawRepresentation(), testing::macScalar);

    const auto fresh = P256::PrivateKey::generate();
    const auto again = P256::PrivateKey::fromRaw(fresh.rawRepresentation());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), fresh.publicKey());
    // The reloaded key signs and the first key's public half verifies, which shows that both hold
    // the same secret.
    EXPECT_TRUE(fresh.publicKey().isValidSignature(again->signature(viewOf("x")), viewOf("x")));

    // A scalar of zero or of the group order or above is no key.
    const Bytes order = fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // The first two fail on length alone; the last three have 32 bytes and fail on value, with
    // 0xff throughout lying above the order.
    const Bytes cases[] = {Bytes(31, 0x11), Bytes(33, 0x11), Bytes(32, 0), order, Bytes(32, 0xff)};
    for (const auto& raw : cases)
        EXPECT_FALSE(P256::PrivateKey::fromRaw(raw)) << raw.size();
}

} // namespace
} // namespace orvanta
