/*
 * Checks the crypto helpers against published vectors for HKDF and HMAC, and by their basic
 * properties for comparison and random bytes.
 */
#include "OrvantaKit/trust/Crypto.h"

#include "OrvantaKit/wire/Hex.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Reads two digits per byte. The bound i + 1 < size leaves out an odd last digit, so "abc" gives
// the single byte 0xab.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// The 42 bytes asked for are more than one 32-byte SHA-256 block, so the expansion has to run a
// second round and cut it to 10 bytes.
TEST(Crypto, HkdfMatchesPublishedVectors) {
    // RFC 5869, test cases 1 and 3 (the latter with empty salt and info).
    EXPECT_EQ(
        digestPrefixHex(Crypto::hkdfSha256(Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"),
                                           fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    EXPECT_EQ(
        digestPrefixHex(Crypto::hkdfSha256(Bytes(22, 0x0b), {}, {}, 42)),
        "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Crypto, HmacMatchesPublishedVector) {
    // RFC 4231, test case 2.
    EXPECT_EQ(digestPrefixHex(
                  Crypto::hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, ConstantTimeEqualComparesLengthAndContent) {
    EXPECT_TRUE(Crypto::constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 3}));
    EXPECT_TRUE(Crypto::constantTimeEqual(Bytes{}, Bytes{}));
    EXPECT_FALSE(Crypto::constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2, 4}));
    // A matching prefix is not enough; differing lengths are unequal.
    EXPECT_FALSE(Crypto::constantTimeEqual(Bytes{1, 2, 3}, Bytes{1, 2}));
}

TEST(Crypto, RandomBytesDiffer) {
    const Bytes a = Crypto::randomBytes(16);
    EXPECT_EQ(a.size(), 16u);
    // Two honest 16-byte draws coincide about once in 2^128, so a match means a repeating
    // generator.
    EXPECT_NE(a, Crypto::randomBytes(16));
}

} // namespace
} // namespace orvanta
