/*
 * Checks the repair of broken UTF-8 and the splitting of text into user-visible characters,
 * including their boundaries.
 */
#include "OrvantaKit/support/UnicodeText.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(UnicodeText, ValidUtf8ReplacesEachBadSequenceOnce) {
    struct Case {
        std::string text;
        std::string valid;
    };
    // A cut-off but well-begun sequence such as E2 82 becomes one replacement mark, while bytes
    // that can never form a character get one each. The embedded NUL needs an explicit length of
    // 3, or the string would end after "a".
    const Case cases[] = {
        {"Caf\u00E9 \U0001F600", "Caf\u00E9 \U0001F600"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xFF", "\uFFFD"},
        {"a\xE2\x82", "a\uFFFD"}, // cut short: one
        {"\xE2\x82"
         "b",
         "\uFFFD"
         "b"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // an overlong "/": each byte
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnicodeText::validUtf8(c.text), c.valid);
}

TEST(UnicodeText, CharactersAreClustersInCanonicalForm) {
    const auto composed = UnicodeText::characters(UnicodeText::unicode("Caf\u00E9"));
    const auto decomposed = UnicodeText::characters(UnicodeText::unicode("Cafe\u0301"));
    EXPECT_EQ(composed.size(), 4u);
    EXPECT_EQ(composed, decomposed);
    // The thumb and its skin tone make one cluster, CR LF the other.
    EXPECT_EQ(UnicodeText::characters(UnicodeText::unicode("\U0001F44D\U0001F3FD\r\n")).size(), 2u);
    // Empty text still has the boundary at 0.
    EXPECT_EQ(UnicodeText::characterBoundaries(UnicodeText::unicode("")),
              std::vector<std::int32_t>{0});
}

} // namespace
} // namespace orvanta
