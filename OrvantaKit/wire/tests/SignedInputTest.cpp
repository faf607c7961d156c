/*
 * Checks the byte strings that get signed, in which every part follows its own length, written as
 * four big-endian bytes. Most tests build an input, take it apart again with split and compare
 * single parts, which pins the label, the order and the number of parts.
 */
#include "OrvantaKit/wire/SignedInput.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Splits an encoded input back into its parts, failing the test on a broken frame.
SignedInput::Parts split(const Bytes& input) {
    SignedInput::Parts parts;
    std::size_t i = 0;
    while (i < input.size()) {
        if (i + 4 > input.size()) {
            ADD_FAILURE() << "truncated length";
            break;
        }
        // For 0, 0, 1, 0x2c this gives 256 + 44 = 300. The upper bytes are widened before
        // shifting, because a byte promoted to int could be shifted into the sign bit.
        const std::size_t n = (std::size_t(input[i]) << 24) | (std::size_t(input[i + 1]) << 16) |
                              (std::size_t(input[i + 2]) << 8) | input[i + 3];
        i += 4;
        // Checked before the copy, as a length beyond the remaining bytes would put the end
        // iterator outside the input.
        if (i + n > input.size()) {
            ADD_FAILURE() << "truncated part";
            break;
        }
        parts.emplace_back(input.begin() + i, input.begin() + i + n);
        i += n;
    }
    return parts;
}

// Both keys have the same size but different fill, so that swapping them shows.
const Bytes macKey(65, 4);
const Bytes deviceKey(65, 5);
const Bytes nonce(32, 1);

TEST(SignedInput, LengthPrefixing) {
    EXPECT_TRUE(SignedInput::lengthPrefixed({}).empty());
    // One empty part still costs its four length bytes, which keeps it distinct from no parts at
    // all.
    EXPECT_EQ(SignedInput::lengthPrefixed({Bytes{}}), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(SignedInput::lengthPrefixed({bytesOf("abc")}), (Bytes{0, 0, 0, 3, 0x61, 0x62, 0x63}));
    // 300 needs a second length byte, so a wrong byte order would show.
    const Bytes big(300, 'z');
    const Bytes encoded = SignedInput::lengthPrefixed({big});
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), (Bytes{0, 0, 1, 0x2c}));
}

TEST(SignedInput, HelloHasNinePartsAndTenWithTakeover) {
    const std::string challenge(44, 'A');
    const auto without = split(
        SignedInput::hello(challenge, nonce, deviceKey, 8, 8, "412", "iPad", std::nullopt, macKey));
    // Stops the test here if parts are missing, since the lines below index into them.
    ASSERT_EQ(without.size(), 9u);
    EXPECT_EQ(textOf(without[0]), "Orvanta hello v2");
    EXPECT_EQ(without[1], macKey);
    EXPECT_EQ(without[2].size(), 44u);
    // Versions are signed as decimal text, not as binary numbers.
    EXPECT_EQ(without[5], bytesOf("8"));
    EXPECT_EQ(without[8], bytesOf("iPad"));

    const auto yes =
        split(SignedInput::hello(challenge, nonce, deviceKey, 8, 8, "412", "iPad", true, macKey));
    const auto no =
        split(SignedInput::hello(challenge, nonce, deviceKey, 8, 8, "412", "iPad", false, macKey));
    ASSERT_EQ(yes.size(), 10u);
    ASSERT_EQ(no.size(), 10u);
    // Takeover has three signed forms: no tenth part when not given, "takeover" for true and "ask"
    // for false. Changing the choice therefore changes the signed bytes.
    EXPECT_EQ(textOf(yes[9]), "takeover");
    EXPECT_EQ(textOf(no[9]), "ask");
}

TEST(SignedInput, LabelsDifferByKindAndCarryTheMacKeyOnlyWhereAsked) {
    const auto answer = split(SignedInput::answer("c", nonce, "sdp", macKey, std::nullopt));
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_EQ(textOf(answer[0]), "Orvanta answer v2");
    EXPECT_EQ(textOf(answer.back()), "sdp");
    // The optional last argument adds a sixth part only when present; without it the sdp comes
    // last.
    EXPECT_EQ(split(SignedInput::answer("c", nonce, "sdp", macKey, Bytes{1})).size(), 6u);

    const auto remove =
        split(SignedInput::removeDevice("c", nonce, deviceKey, Bytes(65, 6), macKey));
    EXPECT_EQ(textOf(remove[0]), "Orvanta remove-device v2");
    EXPECT_EQ(remove[1], macKey);

    const auto offer = split(SignedInput::offer("c", nonce, deviceKey, "sdp", 8, 8));
    EXPECT_EQ(textOf(offer[0]), "Orvanta offer v2");
    // An offer takes no MAC key, so the challenge directly follows the label, where a removal has
    // the key.
    EXPECT_EQ(offer[1], bytesOf("c"));

    EXPECT_EQ(textOf(split(SignedInput::pairing("device", Bytes(32, 0)))[0]),
              "Orvanta pairing device v1");
    EXPECT_EQ(textOf(split(SignedInput::presence("room", deviceKey, -3))[3]), "-3");
}

TEST(SignedInput, AbsentByNameSignsAsAnEmptyPart) {
    const Bytes absent = SignedInput::bye("c", nonce, deviceKey, "host", std::nullopt);
    EXPECT_EQ(absent, SignedInput::bye("c", nonce, deviceKey, "host", std::string()));
    // The missing name is still framed: these four bytes are its zero length. Absent and empty
    // names thus sign alike.
    EXPECT_EQ(Bytes(absent.end() - 4, absent.end()), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(SignedInput::asking("c", nonce, deviceKey, std::nullopt),
              SignedInput::asking("c", nonce, deviceKey, std::string()));
    EXPECT_NE(absent, SignedInput::bye("c", nonce, deviceKey, "host", std::string("x")));
}

} // namespace
} // namespace orvanta
