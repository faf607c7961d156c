/*
 * Checks that two challenges differ in their nonce and carry the values this host announces.
 */
#include "OrvantaHostCore/intake/Challenge.h"

#include "OrvantaKit/wire/Base64.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Challenge, FreshNonceAndWhatThisHostSpeaks) {
    const auto first = Challenge::make();
    const auto second = Challenge::make();
    // 32 bytes make 11 Base64 groups, the last one padded: 44 characters.
    EXPECT_EQ(first.nonce.size(), 44u);
    EXPECT_EQ(base64Decode(first.nonce)->size(), 32u);
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_EQ(first.version, 8);
    EXPECT_EQ(first.minimumVersion, 8);
    EXPECT_TRUE(first.channelBeat);
    EXPECT_TRUE(first.screenInAnswer);
}

} // namespace
} // namespace orvanta
