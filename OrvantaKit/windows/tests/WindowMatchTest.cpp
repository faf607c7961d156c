/*
 * Runs a table of candidate lists through WindowMatch::pick, with 42 as the wanted number, and
 * compares the index it returns with the expected one.
 */
#include "OrvantaKit/windows/WindowMatch.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using WindowMatch::Candidate;

TEST(WindowMatch, Pick) {
    struct Case {
        std::vector<Candidate> candidates;
        bool numbersKnown;
        std::optional<std::size_t> picked;
    };
    // In the first row two candidates carry 42 and the one flagged true wins, at index 1; the
    // unnumbered candidate before them is passed over although it is flagged true.
    const Case cases[] = {
        {{{std::nullopt, true}, {42, false}, {42, true}}, true, 1},
        {{{7, true}, {std::nullopt, true}}, true, std::nullopt}, // frames are not looked at
        {{{42, false}, {42, true}}, false, 1},                   // nor numbers without them
        {{{1, true}, {2, true}}, false, std::nullopt},           // two of the same frame
        {{{1, false}, {2, false}}, false, std::nullopt},
        {{}, true, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(WindowMatch::pick(42, cases[i].candidates, cases[i].numbersKnown),
                  cases[i].picked)
            << "case " << i;
}

} // namespace
} // namespace orvanta
