/*
 * A scripted series of packet counts and check times is fed to RouteSilence, and the change
 * reported at each check is compared. One object sees a whole series, since each answer depends on
 * the checks before it.
 */
#include "OrvantaKit/media/RouteSilence.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvanta {
namespace {

struct Step {
    std::uint64_t arrived;
    double now;
    std::optional<RouteSilence::Change> change;
};

void run(const std::vector<Step>& steps) {
    RouteSilence silence;
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(silence.check(steps[i].arrived, steps[i].now), steps[i].change) << "step " << i;
}

TEST(RouteSilence, AQuietRouteIsAGapOnceAndItsFirstPacketEndsIt) {
    // The count last moved at 1, so 3.4 is too early and 3.5 reports 2.5 seconds. The return at
    // 9.5 reports 9.5 - 1 = 8.5 and restarts the measure.
    run({
        {10, 0, std::nullopt},
        {12, 1, std::nullopt},
        {12, 3.4, std::nullopt},
        {12, 3.5, RouteSilence::Silent{2.5}},
        {12, 9, std::nullopt},
        {13, 9.5, RouteSilence::Back{8.5}},
        {13, 10, std::nullopt},
        {13, 12.5, RouteSilence::Silent{3}},
    });
}

TEST(RouteSilence, TheWatchStartsAtTheFirstCheckWhateverHadArrivedBefore) {
    // Nothing yet is not silence before the watch began.
    run({
        {0, 100, std::nullopt},
        {0, 102, std::nullopt},
        {0, 102.5, RouteSilence::Silent{2.5}},
    });
    run({
        {7, 0, std::nullopt},
        {8, 2, std::nullopt},
        {9, 4, std::nullopt},
        {10, 6, std::nullopt},
    });
}

} // namespace
} // namespace orvanta
