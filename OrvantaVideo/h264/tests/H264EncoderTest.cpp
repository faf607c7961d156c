/*
 * Runs the encoder against the real decoder and inspects the stream between them. Synthetic frames
 * go in, the callback collects the access units, and their unit types, colours and matrix are
 * checked after decoding. The rest covers failures without a session and the choice of codec by
 * name.
 */
#include "OrvantaVideo/h264/H264Encoder.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaVideo/frame/MovingPattern.h"
#include "OrvantaVideo/h264/H264Codecs.h"
#include "OrvantaVideo/h264/H264Decoder.h"
#include "OrvantaVideo/hevc/HEVCBitstream.h"

#include <gtest/gtest.h>

#include <set>

namespace orvanta {
namespace {

// The low five bits of a unit's first byte are its H.264 type: 0x65 & 0x1F is 5. The HEVC splitter
// serves here because both codecs use the same start codes.
std::set<int> h264Types(const Bytes& accessUnit) {
    std::set<int> types;
    for (const auto& unit : HEVCBitstream::splitStartCoded(accessUnit))
        types.insert(unit[0] & 0x1F);
    return types;
}

TEST(H264Encoder, KeyFramesCarryTheirSetsAndEveryPictureDecodes) {
    H264Encoder encoder;
    std::vector<EncodedImage> images;
    encoder.setCallback([&](const EncodedImage& image) {
        images.push_back(image);
        return true;
    });
    ASSERT_EQ(encoder.startEncode({640, 360, 4000, 60}, 4), 0);
    for (int i = 0; i < 20; ++i) {
        // Frame 10 is twice the session's size, so it passes through the scaler; the others go in
        // directly.
        auto frame = MovingPattern::frame(i == 10 ? 1280 : 640, i == 10 ? 720 : 360, i);
        MovingPattern::fill(*frame, 200, 100, 64, 64, MovingPattern::blueLuma,
                            MovingPattern::blueCb, MovingPattern::blueCr);
        ASSERT_EQ(encoder.encode(frame, 0, {i == 15 ? VideoFrameType::key : VideoFrameType::delta}),
                  0);
    }
    // One image for each call shows that libx264 held no frame back.
    ASSERT_EQ(images.size(), 20u);
    // Only frame 15 asks for a key frame, yet the first must be one, since there is nothing before
    // it to refer to.
    EXPECT_EQ(images[0].frameType, VideoFrameType::key);
    // Types 7 and 8 are the sequence and picture parameter sets, and 5 is an IDR slice.
    EXPECT_TRUE(h264Types(images[0].buffer).contains(7));
    EXPECT_TRUE(h264Types(images[0].buffer).contains(8));
    EXPECT_TRUE(h264Types(images[0].buffer).contains(5));
    EXPECT_EQ(images[1].frameType, VideoFrameType::delta);
    EXPECT_FALSE(h264Types(images[1].buffer).contains(7));
    EXPECT_EQ(images[15].frameType, VideoFrameType::key);
    EXPECT_TRUE(h264Types(images[15].buffer).contains(7));

    H264Decoder decoder;
    std::shared_ptr<const VideoFrame> last;
    decoder.setCallback([&](std::shared_ptr<const VideoFrame> picture) { last = picture; });
    // In order from the key frame, as each delta frame builds on the one before; every unit must
    // yield a picture at once.
    for (const auto& image : images)
        EXPECT_EQ(decoder.decode(image, 0), 0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->width(), 640);
    // The centre of the blue square, which spans 200 to 263 by 100 to 163, far from edges that
    // compression blurs. The tolerance of 6 allows for lossy coding.
    EXPECT_NEAR(last->lumaAt(232, 132), MovingPattern::blueLuma, 6);
    EXPECT_NEAR(last->cbAt(232, 132), MovingPattern::blueCb, 6);
    EXPECT_NEAR(last->crAt(232, 132), MovingPattern::blueCr, 6);
    EncodedImage garbage;
    // A valid start code and an IDR header with one byte behind it: it splits as a unit but holds
    // no picture.
    garbage.buffer = {0, 0, 0, 1, 0x65, 0xFF};
    EXPECT_EQ(decoder.decode(garbage, 0), -1);
}

TEST(H264Encoder, TheStreamNamesTheMatrixItsFramesWereConvertedWith) {
    // Two matrices, so that a fixed value anywhere on the way would fail one of the rounds.
    for (const auto matrix : {ColourMatrix::bt709, ColourMatrix::bt601}) {
        H264Encoder encoder;
        std::vector<EncodedImage> images;
        encoder.setCallback([&](const EncodedImage& image) {
            images.push_back(image);
            return true;
        });
        ASSERT_EQ(
            encoder.startEncode({320, 180, 2000, 60, VideoCodecMode::screensharing, matrix}, 1), 0);
        // A frame of another size is scaled first; the stream still says what the session does.
        ASSERT_EQ(encoder.encode(MovingPattern::frame(640, 360, 0), 0, {VideoFrameType::key}), 0);
        ASSERT_EQ(images.size(), 1u);
        H264Decoder decoder;
        std::shared_ptr<const VideoFrame> decoded;
        decoder.setCallback([&](std::shared_ptr<const VideoFrame> picture) { decoded = picture; });
        EXPECT_EQ(decoder.decode(images[0], 0), 0);
        ASSERT_TRUE(decoded);
        // The decoder is given only the encoded image, so the matrix can have reached it only
        // through the stream.
        EXPECT_EQ(decoded->matrix(), matrix) << matrixCoefficients(matrix);
    }
}

TEST(H264Encoder, FailsWithoutASession) {
    // Captures the log from before the failing start, so its line can be checked below.
    Log::Capture log;
    H264Encoder encoder;
    EXPECT_EQ(encoder.encode(MovingPattern::frame(64, 64, 0), 0, {}), H264Encoder::codecError);
    // Width 0 is refused by the session's constructor before libx264 is opened, and the fault
    // comes back as a result code.
    EXPECT_EQ(encoder.startEncode({0, 64, 4000, 60}, 1), H264Encoder::codecError);
    EXPECT_TRUE(log.contains("video: the H.264 encoder couldn't open at 0×64: "));
}

TEST(H264Codecs, OnlyTheNameH264GetsAnEncoder) {
    const auto codecs = H264Codecs::supportedCodecs();
    ASSERT_EQ(codecs.size(), 1u);
    EXPECT_EQ(codecs[0].parameters.at("profile-level-id"), "42e01f");
    EXPECT_EQ(codecs[0].parameters.at("packetization-mode"), "1");
    EXPECT_TRUE(H264Codecs::createEncoder(codecs[0]));
    // Empty parameters are enough, because the name alone decides.
    EXPECT_TRUE(H264Codecs::createDecoder({"H264", {}}));
    EXPECT_FALSE(H264Codecs::createEncoder({"H265", {}}));
    // Lower case is refused, so names must be spelled as `supportedCodecs` lists them.
    EXPECT_FALSE(H264Codecs::createDecoder({"h264", {}}));
}

} // namespace
} // namespace orvanta
