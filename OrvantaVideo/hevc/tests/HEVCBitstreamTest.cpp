/*
 * Checks the splitting, joining and classifying of H.265 NAL units on small hand-written byte
 * strings. The two splitting tests run tables through `attempt`, which makes a refusal a value
 * that can be compared like a result. The others call the functions directly and pin the limits on
 * parameter sets.
 */
#include "OrvantaVideo/hevc/HEVCBitstream.h"

#include <gtest/gtest.h>

#include <variant>

namespace orvanta {
namespace {

using namespace HEVCBitstream;

using Result = std::variant<std::vector<Bytes>, Refusal>;

// Catches only `Refusal`; another exception escapes and fails the test.
template <class F, class A> Result attempt(F split, const A& input) {
    try {
        return split(input);
    } catch (const Refusal& refusal) {
        return refusal;
    }
}

TEST(HEVCBitstream, SplittingTheLengthPrefixedForm) {
    struct Case {
        Bytes input;
        Result expected;
    };
    // A zero length is skipped, so the first case yields just the two-byte unit after it, and
    // input with nothing but zero lengths counts as empty. A length of 5 with two bytes left is
    // refused, and so is 0xFFFFFFFF, where adding it to a 32-bit position would wrap.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 2, 0x41, 0x01}, std::vector<Bytes>{{0x41, 0x01}}},
        {{0, 0, 0, 1, 0x40, 0, 0, 0, 2, 0x42, 0x01}, std::vector<Bytes>{{0x40}, {0x42, 0x01}}},
        {{0, 0, 0}, Refusal::lengthPastTheEnd()},
        {{0, 0, 0, 5, 0x41, 0x01}, Refusal::lengthPastTheEnd()},
        {{0, 0, 0, 1, 0x41, 0, 0}, Refusal::lengthPastTheEnd()},
        {{0xFF, 0xFF, 0xFF, 0xFF, 1}, Refusal::lengthPastTheEnd()},
        {{0, 0, 0, 0}, Refusal::empty()},
        {{}, Refusal::empty()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attempt(splitLengthPrefixed, c.input), c.expected) << c.input.size();
}

TEST(HEVCBitstream, SplittingTheStartCodeForm) {
    struct Case {
        Bytes input;
        Result expected;
    };
    // Input must open with at least two zeros and a 1. Two start codes with nothing between them
    // are refused as empty, not as cut.
    const Case cases[] = {
        {{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0x01},
         std::vector<Bytes>{{0x40, 0x01, 0x0C}, {0x42, 0x01, 0x01}}},
        // Three-byte start codes, a longer run of zeros first, and an emulation-prevention
        // byte left as it is.
        {{0, 0, 0, 0, 0, 1, 0x26, 0x01, 0, 0, 3, 0x01, 0, 0, 1, 0x02, 0x01},
         std::vector<Bytes>{{0x26, 0x01, 0, 0, 3, 0x01}, {0x02, 0x01}}},
        // A unit's own trailing zeros go with the start code's.
        {{0, 0, 1, 0x02, 0x01, 0, 0}, std::vector<Bytes>{{0x02, 0x01}}},
        {{0, 1, 0x40, 0x01}, Refusal::cutStartCode()},
        {{0, 0, 2, 0x40}, Refusal::cutStartCode()},
        {{0x40, 0x01}, Refusal::cutStartCode()},
        {{0, 0, 0, 0}, Refusal::cutStartCode()},
        {{0, 0, 1, 0, 0, 0, 1}, Refusal::empty()},
        {{0, 0, 1}, Refusal::empty()},
        {{}, Refusal::empty()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(attempt(splitStartCoded, c.input), c.expected) << c.input.size();
}

TEST(HEVCBitstream, JoiningRoundTripsThroughBothForms) {
    const std::vector<Bytes> units = {{0x40, 0x01, 0x0C}, {0x26, 0x01, 0xAF, 0x00, 0x05}};
    EXPECT_EQ(joinStartCoded(units),
              (Bytes{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x00, 0x05}));
    EXPECT_EQ(joinLengthPrefixed(units),
              (Bytes{0, 0, 0, 3, 0x40, 0x01, 0x0C, 0, 0, 0, 5, 0x26, 0x01, 0xAF, 0x00, 0x05}));
    EXPECT_EQ(splitLengthPrefixed(joinLengthPrefixed(units)), units);
    EXPECT_EQ(splitStartCoded(joinStartCoded({units[0]})), std::vector<Bytes>{units[0]});
    EXPECT_TRUE(joinStartCoded({}).empty());
    EXPECT_TRUE(joinLengthPrefixed({}).empty());
}

TEST(HEVCBitstream, TypesAndKeyFrames) {
    // The NAL header is two bytes, so one byte has no type. The type is the six bits below the top
    // one: 0x26 >> 1 is 19, an IDR, and 0x40 >> 1 is 32, the VPS.
    EXPECT_EQ(nalType(Bytes{0x26}), std::nullopt);
    EXPECT_EQ(nalType(Bytes{0x26, 0x01}), 19);
    EXPECT_EQ(nalType(Bytes{0x40, 0x01}), vps);
    EXPECT_TRUE(isRandomAccess(16));
    EXPECT_TRUE(isRandomAccess(21));
    // Random access ends at 21, and 21 itself is no IDR: a CRA picture may be followed by pictures
    // that refer to earlier ones.
    EXPECT_FALSE(isRandomAccess(22));
    EXPECT_TRUE(isIDR(20));
    EXPECT_FALSE(isIDR(21));
    EXPECT_TRUE(containsIDR({{0x40, 0x01}, {0x42, 0x01}, {0x44, 0x01}, {0x26, 0x01}}));
    // The lone 0x26 would be an IDR by its bits but is too short to have a type.
    EXPECT_FALSE(containsIDR({{0x02, 0x01}, {0x26}}));
}

TEST(HEVCBitstream, ParameterSetsAreCountedBeforeTheyAreMeasured) {
    const Bytes set = {0x42, 0x01, 0x01};
    // The IDR is passed over, and {0x44} is left out because one byte has no type.
    EXPECT_EQ(parameterSets({{0x40, 0x01}, {0x26, 0x01}, set, {0x44}}),
              (std::vector<Bytes>{{0x40, 0x01}, set}));
    EXPECT_TRUE(parameterSets({{0x26, 0x01}}).empty());

    // 1024 bytes is the largest set accepted, 1025 the first refused.
    Bytes tooLarge(1025, 0xAA);
    tooLarge[0] = 0x42;
    EXPECT_EQ(std::get<Refusal>(attempt(parameterSets, std::vector<Bytes>{set, tooLarge})),
              Refusal::parameterSetTooLarge(1025));
    Bytes largest(1024, 0xAA);
    largest[0] = 0x42;
    EXPECT_EQ(parameterSets({largest}).size(), 1u);

    // Eighteen sets, the last one too large as well: the count has to be the reason given, which
    // shows it is checked before the sizes. Sixteen still pass.
    std::vector<Bytes> many(17, set);
    many.push_back(tooLarge);
    EXPECT_EQ(std::get<Refusal>(attempt(parameterSets, many)), Refusal::tooManyParameterSets());
    EXPECT_EQ(parameterSets(std::vector<Bytes>(16, set)).size(), 16u);
    EXPECT_EQ(Refusal::parameterSetTooLarge(1025).text(), "parameterSetTooLarge(1025)");
    EXPECT_EQ(Refusal::cutStartCode().text(), "cutStartCode");
}

} // namespace
} // namespace orvanta
