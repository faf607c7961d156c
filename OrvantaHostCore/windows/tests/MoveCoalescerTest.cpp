#include "OrvantaHostCore/windows/MoveCoalescer.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(MoveCoalescer, ABurstOfNoticesBecomesLooksAQuarterSecondApart) {
    MoveCoalescer<int> looks(0.25);
    std::vector<double> at;
    for (const double now : {0.0, 0.1, 0.2, 0.3}) {
        if (const auto delay = looks.nextLook(7, now))
            at.push_back(now + *delay);
    }
    EXPECT_EQ(at.size(), 3u);
    EXPECT_DOUBLE_EQ(at[0], 0.0);
    EXPECT_DOUBLE_EQ(at[1], 0.25);
    EXPECT_DOUBLE_EQ(at[2], 0.5);
    // Another key has looks of its own; a quiet key is looked at at once.
    EXPECT_EQ(looks.nextLook(8, 0.3), 0.0);
    EXPECT_EQ(looks.nextLook(7, 2.0), 0.0);
}

} // namespace
} // namespace orvanta
