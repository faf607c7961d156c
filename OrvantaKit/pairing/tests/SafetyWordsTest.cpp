/*
 * Checks how two P-256 public keys become four words: the word list, the words for a fixed pair of
 * keys in both argument orders, and the step from a 48-bit number to list indexes. The last two
 * tests expect the same four words, so a failure in the key test alone points at the derivation,
 * not at the index step.
 */
#include "OrvantaKit/pairing/SafetyWords.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/testing/TestKeys.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Words = SafetyWords::Words;

TEST(SafetyWords, WordListIsTheBip39EnglishList) {
    const auto& list = SafetyWords::wordList();
    ASSERT_EQ(list.size(), 2048u);
    EXPECT_EQ(list.front(), "abandon");
    EXPECT_EQ(list.back(), "zoo");
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // In a sorted list equal words would be neighbours, so this rules out duplicates.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    // The published file, one word a line.
    std::string lines;
    for (const auto& word : list) {
        EXPECT_EQ(word.find_first_of(" \n"), std::string::npos);
        lines += word + "\n";
    }
    EXPECT_EQ(digestPrefixHex(sha256(viewOf(lines))),
              "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
}

TEST(SafetyWords, KnownKeysGiveKnownWordsInEitherOrder) {
    // Computed apart from this code: HKDF-SHA256 over the sorted keys with the salt.
    const Words expected = {"sense", "develop", "key", "huge"};
    const auto mac = *P256::PublicKey::fromX963(testing::macPublic);
    const auto device = *P256::PublicKey::fromX963(testing::devicePublic);
    EXPECT_EQ(SafetyWords::words(mac, device), expected);
    EXPECT_EQ(SafetyWords::words(device, mac), expected);
}

TEST(SafetyWords, IndexesComeFromTheTop44Bits) {
    // Cut from the top in 11-bit steps this gives the indexes 1566, 484, 976 and 885; the last hex
    // digit is left over, so its 16 values must not matter.
    const std::uint64_t derived = 0xc3c791e8375cull;
    const Words expected = {"sense", "develop", "key", "huge"};
    for (std::uint64_t low = 0; low < 16; ++low)
        EXPECT_EQ(SafetyWords::wordsForNumber((derived & ~0xfull) | low), expected) << low;
    // Bit 4 is the lowest bit of the fourth index: 885 becomes 884 and the last word changes.
    EXPECT_NE(SafetyWords::wordsForNumber(derived ^ 0x10), expected);
    EXPECT_EQ(SafetyWords::wordsForNumber(0), (Words{"abandon", "abandon", "abandon", "abandon"}));
    EXPECT_EQ(SafetyWords::wordsForNumber(0xffffffffffffull), (Words{"zoo", "zoo", "zoo", "zoo"}));
}

} // namespace
} // namespace orvanta
