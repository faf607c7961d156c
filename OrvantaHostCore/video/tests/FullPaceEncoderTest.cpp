#include "OrvantaHostCore/video/FullPaceEncoder.h"

#include "OrvantaKit/support/Log.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

struct Inner : VideoEncoder {
    int startResult = 0;
    std::vector<std::uint32_t> framerates;

    void setCallback(Callback) override {}
    int startEncode(const VideoEncoderSettings&, int) override { return startResult; }
    int encode(const std::shared_ptr<const VideoFrame>&, std::uint32_t,
               const std::vector<VideoFrameType>&) override {
        return 0;
    }
    int setRates(std::uint32_t, std::uint32_t framerate) override {
        framerates.push_back(framerate);
        return 0;
    }
    int release() override { return 0; }
    std::string implementationName() const override { return "inner"; }
};

TEST(FullPaceEncoder, TheEncoderIsNeverToldFewerFramesThanTheSessionAllows) {
    struct Case {
        std::uint32_t maxFramerate;
        std::vector<std::uint32_t> asked;
        std::vector<std::uint32_t> told;
    };
    // With a maximum of 60, asking for 15 passes down 60, while 90 goes through unchanged. With a
    // maximum of 0 the floor is still 1, so asking for 0 passes down 1.
    const Case cases[] = {{0, {0, 30}, {1, 30}}, {60, {15, 60, 90}, {60, 60, 90}}};
    for (const auto& c : cases) {
        auto inner = std::make_shared<Inner>();
        FullPaceEncoder encoder(inner);
        encoder.startEncode({640, 360, 4000, c.maxFramerate}, 2);
        EXPECT_EQ(encoder.most(), c.maxFramerate);
        for (const auto rate : c.asked)
            encoder.setRates(4000, rate);
        EXPECT_EQ(inner->framerates, c.told);
        EXPECT_EQ(encoder.implementationName(), "inner");
    }
}

TEST(FullPaceEncoder, SaysHowItStartedOnlyWhenItDid) {
    Log::Capture log;
    auto inner = std::make_shared<Inner>();
    FullPaceEncoder encoder(inner);
    EXPECT_EQ(encoder.startEncode({1280, 720, 4000, 60}, 2), 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "video: H.264 encoder started at 1280×720, up to 60 frames a second "
                               "— VideoToolbox has no hardware encoder at this size: software, "
                               "slow"});
    // The wrapper holds this same object, so the next start fails with -1. That result must come
    // back unchanged, and the log must still hold just the line from the first start.
    inner->startResult = -1;
    EXPECT_EQ(encoder.startEncode({640, 360, 4000, 60}, 2), -1);
    EXPECT_EQ(log.lines().size(), 1u);
}

} // namespace
} // namespace orvanta
