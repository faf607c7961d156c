/*
 * Checks that candidate lines are tallied by type and listed by the type's name, not by count.
 */
#include "OrvantaKit/media/CandidateKinds.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(CandidateKinds, DescribesCountsAlphabeticallyWhateverTheirSize) {
    CandidateKinds kinds;
    EXPECT_EQ(kinds.description(), "none");
    kinds.note("candidate:1 1 UDP 1 198.51.100.1 3478 typ srflx raddr 0.0.0.0 rport 0");
    for (int n = 0; n < 3; ++n)
        kinds.note("candidate:1 1 UDP 1 127.0.0.1 4000 typ host");
    kinds.note("candidate:1 1 UDP 1 198.51.100.1 3478 typ relay");
    // A line without a type is still counted, under "?", which sorts before the letters.
    kinds.note("not a candidate line");
    EXPECT_EQ(kinds.description(), "1 ?, 3 host, 1 relay, 1 srflx");
}

} // namespace
} // namespace orvanta
