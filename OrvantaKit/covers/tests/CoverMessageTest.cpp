/*
 * Checks how a cover message is cleaned and which highlight lines are shown, comparing whole
 * results against tables.
 */
#include "OrvantaKit/covers/CoverMessage.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(CoverMessage, Clean) {
    const std::string eighty = repeat("abcdefghij", 8);
    struct Case {
        std::string text;
        std::string cleaned;
    };
    // A carriage return and line feed together give one space, since runs of whitespace are
    // folded. The limit of 80 counts what a reader sees as one character: a thumbs-up with a skin
    // tone is two code points but counts once, as does an e with a combining accent. An invalid
    // byte becomes U+FFFD.
    const Case cases[] = {
        {"", ""},
        {"  Back at\n3 pm\t ", "Back at 3 pm"},
        {"a\r\nb\u2028c\u0085d\u00A0e\u3000f", "a b c d e f"},
        {"bell\x07here\x7F", "bellhere"}, // controls that are not whitespace go
        {"\u202Egnp.exe", "gnp.exe"},
        {"left\u200Eright\u2066x\u2069", "leftrightx"},
        {"zero\u200Bwidth", "zero\u200Bwidth"}, // other format characters stay
        {"a  \t  b", "a b"},
        {eighty + "xyz", eighty},
        {repeat("abcd ", 16) + "efgh", repeat("abcd ", 15) + "abcd"}, // the cut exposes a space
        {repeat("\U0001F44D\U0001F3FD", 85), repeat("\U0001F44D\U0001F3FD", 80)},
        {repeat("e\u0301", 81), repeat("e\u0301", 80)},
        {"a \u0301b", "a \u0301b"}, // a space carrying a mark is no word break
        {"bad \xFF byte", "bad \uFFFD byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoverMessage::clean(c.text), c.cleaned) << c.text;
}

// Lines are compared as text and in order, so a wrong position or a changed order fails.
TEST(CoverMessage, OnlyTheHighlightsThisDesktopKeepsAreShown) {
    struct Case {
        bool unlockOffered;
        bool canLock;
        std::vector<std::string_view> shown;
    };
    const auto& all = CoverMessage::highlights;
    // The line expected to remain is spelled out where just one of the two is dropped, so
    // positions pointing at the wrong line would be noticed.
    const Case cases[] = {
        {true, true, {all.begin(), all.end()}},
        {false, true, {all[0], all[1], all[2], "Locks the moment you disconnect.", all[5]}},
        {true, false, {all[0], all[1], all[2], "Unlock this computer from your device.", all[5]}},
        {false, false, {all[0], all[1], all[2], all[5]}},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> shown;
        // The positions are looked up with at(), which throws on one out of range.
        for (const auto index : CoverMessage::shownHighlights(c.unlockOffered, c.canLock))
            shown.push_back(all.at(index));
        EXPECT_EQ(shown, c.shown) << c.unlockOffered << c.canLock;
    }
}

} // namespace
} // namespace orvanta
