/*
 * Checks a gate for frames: off, it hands each frame back; on, it keeps the latest until release.
 */
#include "OrvantaKit/media/FrameHold.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(FrameHold, PassesFramesWhileOffAndKeepsOnlyTheNewestWhileOn) {
    FrameHold<int> hold;
    EXPECT_EQ(hold.offer(1), 1);
    EXPECT_EQ(hold.release(), std::nullopt);

    hold.setOn(true);
    for (int frame : {2, 3, 4})
        EXPECT_EQ(hold.offer(frame), std::nullopt);
    // Release also turns holding off, so the second release has nothing and frame 5 passes.
    EXPECT_EQ(hold.release(), 4);
    EXPECT_FALSE(hold.isOn());
    EXPECT_EQ(hold.release(), std::nullopt);
    EXPECT_EQ(hold.offer(5), 5);
}

TEST(FrameHold, ClearingDropsTheKeptFrameButKeepsHolding) {
    FrameHold<int> hold;
    hold.setOn(true);
    hold.offer(1);
    hold.clear();
    EXPECT_TRUE(hold.isOn());
    // Still held, which shows that clear left the gate on.
    EXPECT_EQ(hold.offer(2), std::nullopt);
    EXPECT_EQ(hold.release(), 2);
}

} // namespace
} // namespace orvanta
