/*
 * Checks the frame's geometry and ownership rules, then paints a clipped rectangle and scales it
 * to see that colours survive.
 */
#include "OrvantaVideo/frame/VideoFrame.h"

#include "OrvantaVideo/frame/MovingPattern.h"
#include "OrvantaVideo/frame/PixelConversion.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(VideoFrame, OddSidesRoundTheChromaUp) {
    const auto frame = VideoFrame::allocate(5, 3, 42);
    EXPECT_EQ(frame->chromaWidth(), 3);
    EXPECT_EQ(frame->chromaHeight(), 2);
    EXPECT_EQ(frame->chromaStride(), 6);
    EXPECT_EQ(frame->timestampNs(), 42);
    EXPECT_THROW(VideoFrame::allocate(0, 3, 0), std::invalid_argument);
    // The luma stride of 3 is short of the width 4 while the chroma stride just fits, so the luma
    // check alone must throw.
    std::uint8_t plane[16] = {};
    EXPECT_THROW(VideoFrame(4, 2, {plane, 3}, {plane, 4}, 0, nullptr), std::invalid_argument);
}

TEST(VideoFrame, TheStorageLivesAsLongAsTheFrame) {
    // 16 luma bytes and 8 chroma bytes make a packed 4×4 picture.
    auto storage = std::make_shared<std::vector<std::uint8_t>>(24, 0);
    std::weak_ptr<std::vector<std::uint8_t>> watch = storage;
    {
        std::uint8_t* base = storage->data();
        // The move leaves the frame as sole owner, so the weak pointer expires exactly when the
        // frame does.
        const VideoFrame frame(4, 4, {base, 4}, {base + 16, 4}, 0, std::move(storage));
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(VideoFrame, FillsClipAndScalingKeepsTheColours) {
    auto frame = MovingPattern::frame(64, 32, 0);
    // Clipping leaves columns 48 to 63 and rows 0 to 31, so column 47 is the nearest one
    // untouched.
    MovingPattern::fill(*frame, 48, -8, 100, 100, MovingPattern::blueLuma, MovingPattern::blueCb,
                        MovingPattern::blueCr);
    EXPECT_EQ(frame->lumaAt(63, 0), MovingPattern::blueLuma);
    EXPECT_EQ(frame->crAt(50, 31), MovingPattern::blueCr);
    EXPECT_NE(frame->lumaAt(47, 0), MovingPattern::blueLuma);

    const auto half = VideoFrame::allocate(32, 16, 0);
    ASSERT_TRUE(PixelConversion::scale(*frame, *half));
    // This pixel averages source columns 60 to 61 and rows 16 to 17, all blue, so the match can be
    // exact.
    EXPECT_EQ(half->lumaAt(30, 8), MovingPattern::blueLuma);
    EXPECT_EQ(half->cbAt(30, 8), MovingPattern::blueCb);
}

} // namespace
} // namespace orvanta
