/*
 * Pins down which byte forms of P-256 public keys and signatures are accepted. Fixed keys check
 * parsing and the fingerprint, while freshly generated keys sign data whose signatures are then
 * altered or converted. Several rejected inputs are a valid value with one aspect spoiled, so the
 * tests first check that the unspoiled value passes.
 */
#include "OrvantaKit/trust/P256.h"
#include "OrvantaKit/testing/TestKeys.h"
#include "OrvantaKit/trust/IdentityKey.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using testing::fromHex;
using testing::macPublic;

TEST(P256, PublicKeysMustBeUncompressedPointsOnTheCurve) {
    EXPECT_TRUE(P256::PublicKey::fromX963(macPublic));

    // Flipping the lowest bit of y keeps length and prefix right, so only the curve equation can
    // refuse this point.
    Bytes offCurve = macPublic;
    offCurve.back() ^= 1;
    // The compressed form names the same valid point: x after a prefix of 2 for an even y or 3 for
    // an odd one. It is refused for its form, not for its value.
    Bytes compressed(macPublic.begin(), macPublic.begin() + 33);
    compressed[0] = 0x02 | (macPublic.back() & 1);
    Bytes wrongPrefix = macPublic;
    wrongPrefix[0] = 0x06;
    const Bytes cases[] = {{},
                           offCurve,
                           compressed,
                           wrongPrefix,
                           Bytes(macPublic.begin(), macPublic.end() - 1),
                           Bytes(65, 0)};
    for (const auto& bytes : cases)
        EXPECT_FALSE(P256::PublicKey::fromX963(bytes)) << bytes.size();
}

TEST(P256, FingerprintIsTheDigestsFirstEightBytesInLowerCaseHex) {
    EXPECT_EQ(fingerprint(*P256::PublicKey::fromX963(macPublic)), "2bad0fd610d99eae");
    EXPECT_EQ(fingerprint(*P256::PublicKey::fromX963(testing::devicePublic)), "6fc66a90486171ca");
}

TEST(P256, OnlyTheSignersOwnDerSpellingVerifies) {
    const auto key = P256::PrivateKey::generate();
    const Bytes data = bytesOf("list body");
    const Bytes good = key.signature(data);
    ASSERT_TRUE(key.publicKey().isValidSignature(good, data));

    Bytes trailing = good;
    trailing.push_back(0);
    // The same sequence with a long-form length: valid BER, not DER.
    Bytes longForm{0x30, 0x81};
    // Copying from the second byte keeps the old length and drops the old tag, so a start of 30 45
    // becomes 30 81 45.
    longForm.insert(longForm.end(), good.begin() + 1, good.end());
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x01;
    const Bytes cases[] = {{}, trailing, longForm, flipped, Bytes(good.begin(), good.end() - 1)};
    for (const auto& signature : cases)
        EXPECT_FALSE(key.publicKey().isValidSignature(signature, data)) << signature.size();

    EXPECT_FALSE(key.publicKey().isValidSignature(good, bytesOf("list bodY")));
    const auto other = P256::PrivateKey::generate();
    EXPECT_FALSE(other.publicKey().isValidSignature(good, data));
}

TEST(P256, SignaturesConvertBetweenDerAndTheRaw64ByteForm) {
    const auto key = P256::PrivateKey::generate();
    const Bytes data = bytesOf("challenge");
    const Bytes der = key.signature(data);
    const auto raw = P256::rawSignature(der);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 64u);
    EXPECT_EQ(P256::derSignature(*raw), der);

    // Short integers are padded to 32 bytes each, and come back as minimal DER.
    Bytes small(64, 0);
    // Bytes 0 to 31 hold r and 32 to 63 hold s, so these two lines set r = 1 and s = 2.
    small[31] = 1;
    small[63] = 2;
    const auto smallDer = P256::derSignature(small);
    ASSERT_TRUE(smallDer);
    EXPECT_EQ(*smallDer, (Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}));
    EXPECT_EQ(P256::rawSignature(*smallDer), small);

    // r or s of zero, or at least the group order, is no signature.
    const Bytes order = fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // The other half stays valid in both copies, so the refusal must come from r alone here and
    // from s alone in the next.
    Bytes zeroR = *raw;
    std::fill(zeroR.begin(), zeroR.begin() + 32, 0);
    Bytes orderS = *raw;
    std::copy(order.begin(), order.end(), orderS.begin() + 32);
    const Bytes badRaw[] = {{}, Bytes(63, 1), Bytes(65, 1), zeroR, orderS};
    for (const auto& bytes : badRaw)
        EXPECT_FALSE(P256::derSignature(bytes)) << bytes.size();

    Bytes trailing = der;
    trailing.push_back(0);
    EXPECT_FALSE(P256::rawSignature(trailing));
    EXPECT_FALSE(P256::rawSignature(*raw));
}

} // namespace
} // namespace orvanta
