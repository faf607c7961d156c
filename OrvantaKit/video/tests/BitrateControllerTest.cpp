/*
 * Checks how the bitrate controller picks its first target, keeps it inside the limits and moves
 * it with the reported loss. Limits have to be set before there is a target at all. `setLimits`
 * and `report` both answer with a bool: the first says whether the limits were accepted, the
 * second whether the target moved.
 */
#include "OrvantaKit/video/BitrateController.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(BitrateController, StartsAtTheStartElseTheMinimumInsideTheLimits) {
    BitrateController given;
    ASSERT_TRUE(given.setLimits(16'000'000, 4'000'000, 8'000'000));
    EXPECT_EQ(given.target(), 8'000'000);

    BitrateController none;
    EXPECT_EQ(none.target(), std::nullopt);
    ASSERT_TRUE(none.setLimits(16'000'000, 4'000'000, std::nullopt));
    EXPECT_EQ(none.target(), 4'000'000);

    BitrateController tooHigh;
    // A start above the maximum is not refused but brought down to it.
    ASSERT_TRUE(tooHigh.setLimits(6'000'000, 1'000'000, 8'000'000));
    EXPECT_EQ(tooHigh.target(), 6'000'000);
}

TEST(BitrateController, NewLimitsKeepTheTargetInside) {
    BitrateController controller;
    controller.setLimits(16'000'000, 4'000'000, 8'000'000);
    ASSERT_TRUE(controller.setLimits(6'000'000, 1'000'000, std::nullopt));
    EXPECT_EQ(controller.target(), 6'000'000);
    // Wider limits do not bring back the earlier 8,000,000: the target stays where the narrower
    // ones left it.
    ASSERT_TRUE(controller.setLimits(16'000'000, 4'000'000, std::nullopt));
    EXPECT_EQ(controller.target(), 6'000'000);
}

TEST(BitrateController, RefusesLimitsThatCannotHold) {
    BitrateController controller;
    controller.setLimits(16'000'000, 4'000'000, 8'000'000);
    // The pairs are a maximum under the minimum, both zero, a zero minimum alone, and negative
    // values in the right order.
    const std::pair<std::int64_t, std::int64_t> refused[] = {
        {1'000'000, 4'000'000}, {0, 0}, {16'000'000, 0}, {-1, -5}};
    for (const auto& [max, min] : refused) {
        EXPECT_FALSE(controller.setLimits(max, min, 2'000'000)) << max << " " << min;
        // A refused call must leave no trace: the limits, and the target despite the new start,
        // stay as they were.
        EXPECT_EQ(controller.limits(), (VideoBudget::Limits{16'000'000, 4'000'000}));
        EXPECT_EQ(controller.target(), 8'000'000);
    }
}

TEST(BitrateController, FollowsTheLossTheDeviceReports) {
    struct Case {
        std::optional<double> loss;
        std::int64_t before;
        std::int64_t after;
    };
    // A loss of 0.20 takes off 10 %: 8,000,000 becomes 7,200,000, while 4,200,000 would become
    // 3,780,000 and stops at the minimum. Both 0.02 and 0.10 belong to the range that holds the
    // target.
    const Case cases[] = {
        {0.0, 8'000'000, 8'400'000}, // room: 5 % more
        {0.019, 8'000'000, 8'400'000},
        {0.02, 8'000'000, 8'000'000}, // between: held
        {0.10, 8'000'000, 8'000'000},
        {0.20, 8'000'000, 7'200'000},  // overrun: down by half the loss
        {0.20, 4'200'000, 4'000'000},  // never under the minimum
        {0.0, 15'900'000, 16'000'000}, // never over the maximum
        {std::nullopt, 8'000'000, 8'000'000},
        {std::numeric_limits<double>::quiet_NaN(), 8'000'000, 8'000'000},
    };
    for (const auto& [loss, before, after] : cases) {
        SCOPED_TRACE(loss ? *loss : -1);
        BitrateController controller;
        controller.setLimits(16'000'000, 4'000'000, before);
        // At a bound the target still moves by the part that fits, so the report counts as a
        // change.
        EXPECT_EQ(controller.report(loss), before != after);
        EXPECT_EQ(controller.target(), after);
    }
}

TEST(BitrateController, WithoutLimitsThereIsNothingToMove) {
    BitrateController controller;
    EXPECT_FALSE(controller.report(0.0));
    EXPECT_EQ(controller.target(), std::nullopt);
}

} // namespace
} // namespace orvanta
