/*
 * Checks the frame rate rule, the exact field trial maps and the rising stamps.
 */
#include "OrvantaKit/video/EncoderPace.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(EncoderPace, AnEncoderIsToldTheLargerRateAndNeverZero) {
    EXPECT_EQ(EncoderPace::frameRate(24, 60), 60u);
    EXPECT_EQ(EncoderPace::frameRate(60, 30), 60u);
    // The second argument is no cap: a higher asked rate wins.
    EXPECT_EQ(EncoderPace::frameRate(90, 60), 90u);
    EXPECT_EQ(EncoderPace::frameRate(0, 0), 1u);
    // The largest 32-bit value comes back unchanged, as the rule only compares.
    EXPECT_EQ(EncoderPace::frameRate(0xFFFFFFFFu, 60), 0xFFFFFFFFu);
}

TEST(EncoderPace, TheFieldTrialsCarryTheFactorAsARealNumber) {
    // Whole maps are compared, so an added trial fails here as well as a changed one.
    EXPECT_EQ(VideoPacing::fieldTrials(),
              (std::map<std::string, std::string>{{"WebRTC-Video-Pacing", "factor:8.0"},
                                                  {"WebRTC-FrameDropper", "Disabled"}}));
    EXPECT_EQ(VideoPlayout::fieldTrials(), (std::map<std::string, std::string>{
                                               {"WebRTC-ForcePlayoutDelay", "min_ms:0,max_ms:0"}}));
    VideoPlayout::Stamps stamps;
    EXPECT_EQ(stamps.next(), 1);
    EXPECT_EQ(stamps.next(), 2);
}

} // namespace
} // namespace orvanta
