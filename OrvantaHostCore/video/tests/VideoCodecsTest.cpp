/*
 * Tests the factories that list codecs and build encoders and decoders by codec name. The formats
 * and the H.265 maker are passed in as functions, so a test can change what they return while the
 * factory lives. Encoder counts are followed through creation, destruction and replacement of the
 * encoder.
 */
#include "OrvantaHostCore/video/VideoCodecs.h"

#include "OrvantaHostCore/video/FullPaceEncoder.h"
#include "OrvantaVideo/h264/H264Decoder.h"
#include "OrvantaVideo/hevc/HEVCDecoder.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using VideoCodecChoice::Format;

// An encoder that is not an H.265 one, as `makeHEVC` might give.
struct OtherEncoder : VideoEncoder {
    void setCallback(Callback) override {}
    int startEncode(const VideoEncoderSettings&, int) override { return 0; }
    int encode(const std::shared_ptr<const VideoFrame>&, std::uint32_t,
               const std::vector<VideoFrameType>&) override {
        return 0;
    }
    int setRates(std::uint32_t, std::uint32_t) override { return 0; }
    int release() override { return 0; }
    std::string implementationName() const override { return "other"; }
};

// The session maker returns null and the clock stands at 0, which is enough here: the tests look
// at the encoder's type and its untouched counts and do not encode with it.
std::shared_ptr<HEVCEncoder> hevcEncoder() {
    return HEVCEncoder::make(
        [](int, int, ColourMatrix) -> std::shared_ptr<HEVCSession> { return nullptr; },
        [] { return 0.0; });
}

TEST(VideoCodecs, H265IsListedFirstOnlyWhileTheFormatsHaveIt) {
    // Captured by reference below, so assigning a new list later changes what the same factory
    // reports on its next call.
    std::vector<Format> formats = {Format::h264};
    int made = 0;
    VideoCodecs::EncoderFactory encoders([&] { return formats; },
                                         [&]() -> std::shared_ptr<VideoEncoder> {
                                             ++made;
                                             return hevcEncoder();
                                         });
    const auto h264Only = encoders.supportedCodecs();
    ASSERT_EQ(h264Only.size(), 1u);
    EXPECT_EQ(h264Only[0].name, "H264");
    // The name alone decides: H.265 is made even while it is not listed.
    EXPECT_TRUE(std::dynamic_pointer_cast<HEVCEncoder>(encoders.createEncoder({"H265", {}})));
    EXPECT_EQ(made, 1);

    formats = {Format::h265, Format::h264};
    const auto both = encoders.supportedCodecs();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(
        both[0],
        (VideoCodecInfo{
            "H265",
            {{"level-id", "156"}, {"profile-id", "1"}, {"tier-flag", "0"}, {"tx-mode", "SRST"}}}));
    EXPECT_EQ(both[1].name, "H264");

    // The H.264 entry comes back wrapped in the full-pace encoder, and the H.265 maker is not
    // called for it.
    EXPECT_TRUE(std::dynamic_pointer_cast<FullPaceEncoder>(encoders.createEncoder(both[1])));
    // Names are matched exactly: lower-case "h265" gives null, and the count of made encoders
    // stays at 1.
    EXPECT_EQ(encoders.createEncoder({"h265", {}}), nullptr);
    EXPECT_EQ(made, 1);
}

TEST(VideoCodecs, CountsFollowTheLiveH265Encoder) {
    // Held in a variable that the factory's lambda calls by reference, so the test can swap the
    // maker halfway through.
    std::function<std::shared_ptr<VideoEncoder>()> make = [] { return hevcEncoder(); };
    VideoCodecs::EncoderFactory encoders([] { return std::vector<Format>{}; },
                                         [&] { return make(); });
    EXPECT_EQ(encoders.encoderCounts(), std::nullopt);
    auto encoder = encoders.createEncoder(VideoCodecs::h265Info());
    EXPECT_EQ(encoders.encoderCounts(), VideoCodecs::EncoderCounts{});
    // Dropping the test's pointer must end the counts, which would fail if the factory kept the
    // encoder alive itself.
    encoder.reset();
    EXPECT_EQ(encoders.encoderCounts(), std::nullopt);

    // This encoder stays alive to the end, yet the counts are gone once a newer H.265 request
    // yields an encoder of another type: they follow the latest one made.
    auto live = encoders.createEncoder(VideoCodecs::h265Info());
    make = [] { return std::make_shared<OtherEncoder>(); };
    auto other = encoders.createEncoder(VideoCodecs::h265Info());
    EXPECT_EQ(encoders.encoderCounts(), std::nullopt);
}

TEST(VideoCodecs, TheDecoderFactoryMakesBothDecoders) {
    VideoCodecs::DecoderFactory decoders(
        [] {
            return std::vector<Format>{Format::h265, Format::h264};
        },
        [] { return std::make_shared<HEVCDecoder>([](HEVCDecoder::Outcome) {}); });
    EXPECT_EQ(decoders.supportedCodecs().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<HEVCDecoder>(decoders.createDecoder({"H265", {}})));
    EXPECT_TRUE(std::dynamic_pointer_cast<H264Decoder>(decoders.createDecoder({"H264", {}})));
    EXPECT_EQ(decoders.createDecoder({"VP8", {}}), nullptr);
}

} // namespace
} // namespace orvanta
