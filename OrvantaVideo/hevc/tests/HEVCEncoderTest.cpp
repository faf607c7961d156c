#include "OrvantaVideo/hevc/HEVCEncoder.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaVideo/frame/MovingPattern.h"
#include "OrvantaVideo/hevc/HEVCBitstream.h"
#include "OrvantaVideo/hevc/HEVCDecoder.h"
#include "OrvantaVideo/hevc/X265Session.h"

#include <gtest/gtest.h>

#include <set>

namespace orvanta {
namespace {

const std::vector<Bytes> keyUnits = {
    {0x40, 0x01, 0x0C}, {0x42, 0x01, 0x01}, {0x44, 0x01, 0xC1}, {0x26, 0x01, 0xAF}};
const std::vector<Bytes> deltaUnits = {{0x02, 0x01, 0xD0}};

// A compression session that does what the test says: completes at once (or holds its
// completions), drops frames, or fails them.
struct FakeSession : HEVCSession {
    enum class Then { deliver, hold, drop, fail };

    Then then = Then::deliver;
    std::int32_t submitStatus = 0;
    bool hardware = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rates;
    std::vector<bool> keyFrames;
    std::vector<std::pair<int, int>> sizes;
    std::vector<Completion> held;
    std::atomic<bool> invalidated = false;

    std::int32_t encode(const std::shared_ptr<const VideoFrame>& frame, std::int64_t, bool key,
                        Completion completion) override {
        keyFrames.push_back(key);
        sizes.emplace_back(frame->width(), frame->height());
        if (submitStatus != 0)
            return submitStatus;
        switch (then) {
        case Then::deliver:
            completion(0, key ? keyUnits : deltaUnits);
            break;
        case Then::hold:
            held.push_back(std::move(completion));
            break;
        case Then::drop:
            completion(0, std::nullopt);
            break;
        case Then::fail:
            completion(-1, std::nullopt);
            break;
        }
        return 0;
    }
    void setRates(std::uint32_t kbit, std::uint32_t fps) override { rates.emplace_back(kbit, fps); }
    void invalidate() override { invalidated = true; }
    bool usesHardware() const override { return hardware; }
};

// An encoder over fake sessions, with a clock the test moves.
struct EncoderFixture {
    EncoderFixture() {
        encoder = HEVCEncoder::make(
            [this](int, int, ColourMatrix) -> std::shared_ptr<HEVCSession> {
                if (refuseOpen)
                    throw std::runtime_error("no encoder here");
                auto session = std::make_shared<FakeSession>();
                sessions.push_back(session);
                return session;
            },
            [this] { return now; });
        encoder->setCallback([this](const EncodedImage& image) {
            images.push_back(image);
            return true;
        });
    }

    int start(int width = 640, int height = 360, std::uint32_t maxFramerate = 60) {
        return encoder->startEncode({width, height, 8000, maxFramerate}, 4);
    }
    int encode(bool key = false, int width = 640, int height = 360) {
        return encoder->encode(MovingPattern::frame(width, height, frames++, 2'000'000'000), 90,
                               {key ? VideoFrameType::key : VideoFrameType::delta});
    }
    FakeSession& session() { return *sessions.back(); }

    Log::Capture log;
    double now = 0;
    bool refuseOpen = false;
    int frames = 0;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::vector<EncodedImage> images;
    std::shared_ptr<HEVCEncoder> encoder;
};

TEST(HEVCEncoder, StartsAtTheMostFramesASecondAndNeverTellsTheSessionLess) {
    EncoderFixture f;
    ASSERT_EQ(f.start(640, 360, 0), 0);
    EXPECT_TRUE(f.log.contains("video: H.265 encoder started at 640×360, up to 60 frames a second "
                               "— VideoToolbox has no hardware encoder at this size: software, "
                               "slow"));
    f.encoder->setRates(4000, 15);
    f.encoder->setRates(4000, 90);
    using Rates = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(f.session().rates, (Rates{{8000, 60}, {4000, 60}, {4000, 90}}));
}

TEST(HEVCEncoder, DeliversAnnexBImagesMarkedByTheirPictures) {
    EncoderFixture f;
    ASSERT_EQ(f.start(), 0);
    ASSERT_EQ(f.encode(true), 0);
    ASSERT_EQ(f.encode(false), 0);
    f.session().then = FakeSession::Then::drop;
    ASSERT_EQ(f.encode(false), 0);
    ASSERT_EQ(f.images.size(), 2u);
    EXPECT_EQ(f.images[0].buffer, HEVCBitstream::joinStartCoded(keyUnits));
    EXPECT_EQ(f.images[0].frameType, VideoFrameType::key);
    EXPECT_EQ(f.images[1].frameType, VideoFrameType::delta);
    EXPECT_EQ(f.images[0].encodedWidth, 640);
    EXPECT_EQ(f.images[0].timeStamp, 90u);
    EXPECT_EQ(f.images[0].captureTimeMs, 2000);
    EXPECT_EQ(f.images[0].contentType, 1);
    EXPECT_EQ(f.encoder->counts(), (HEVCEncoder::Counts{0, 0, 1, 2, 0}));
}

TEST(HEVCEncoder, TwoFailuresWithinAMinuteGiveH265Up) {
    struct Case {
        std::vector<double> times;
        int rebuildLines;
        bool gaveUp;
    };
    const Case cases[] = {{{0, 61, 62}, 2, true}, {{0, 59}, 1, true}, {{0, 61}, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.times.size());
        EncoderFixture f;
        ASSERT_EQ(f.start(), 0);
        int result = 0;
        for (const double time : c.times) {
            f.now = time;
            f.session().then = FakeSession::Then::fail;
            result = f.encode();
        }
        EXPECT_EQ(f.log.count("video: the H.265 encoder failed at 640×360 (OSStatus -1) — "
                              "rebuilt in place"),
                  static_cast<std::size_t>(c.rebuildLines));
        EXPECT_EQ(f.log.contains("video: hevcEncoderFailed(-1) at 640×360 — failed twice within "
                                 "60 s: H.264 on this connection"),
                  c.gaveUp);
        // A failure inside a completion is not the encode's answer; the next call says it.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(f.encode(), c.gaveUp ? HEVCEncoder::codecFallback : 0);
        EXPECT_EQ(f.encoder->counts().rebuilds, c.rebuildLines);
        if (c.gaveUp) {
            EXPECT_EQ(f.start(), HEVCEncoder::codecFallback);
            EXPECT_TRUE(f.log.contains("video: hevcEncoderFailed(-16) — the H.265 encoder can't "
                                       "start at 640×360: H.264 on this connection"));
        }
    }
}

TEST(HEVCEncoder, ARefusedSubmitIsAFailureAndARebuildThatCannotOpenGivesUp) {
    EncoderFixture f;
    ASSERT_EQ(f.start(), 0);
    f.session().submitStatus = -12902;
    f.refuseOpen = true;
    EXPECT_EQ(f.encode(), HEVCEncoder::codecFallback);
    EXPECT_TRUE(f.log.contains("video: the H.265 encoder failed at 640×360 (OSStatus -12902)"));
    EXPECT_TRUE(
        f.log.contains("video: the H.265 encoder couldn't open at 640×360: no encoder here"));
    EXPECT_TRUE(f.log.contains("video: hevcEncoderFailed(-12902) at 640×360 — failed twice"));
    EXPECT_EQ(f.encode(), HEVCEncoder::codecFallback);
}

TEST(HEVCEncoder, AfterARebuildTheNextFrameIsAKeyFrame) {
    EncoderFixture f;
    ASSERT_EQ(f.start(), 0);
    f.session().then = FakeSession::Then::fail;
    ASSERT_EQ(f.encode(), 0);
    ASSERT_EQ(f.sessions.size(), 2u);
    ASSERT_EQ(f.encode(false), 0);
    ASSERT_EQ(f.encode(false), 0);
    EXPECT_EQ(f.session().keyFrames, (std::vector<bool>{true, false}));
    HEVCEncoder::drainClosingQueue();
    EXPECT_TRUE(f.sessions[0]->invalidated);
    EXPECT_FALSE(f.sessions[1]->invalidated);
}

TEST(HEVCEncoder, AtMostThreeFramesInFlightAndLateResultsOfOldSessionsAreIgnored) {
    EncoderFixture f;
    ASSERT_EQ(f.start(), 0);
    f.session().then = FakeSession::Then::hold;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(f.encode(), 0);
    ASSERT_EQ(f.encode(true), 0);
    EXPECT_EQ(f.encoder->counts(), (HEVCEncoder::Counts{3, 1, 0, 0, 0}));
    auto held = std::move(f.session().held);
    held[0](0, deltaUnits);
    ASSERT_EQ(f.encode(false), 0);
    EXPECT_EQ(f.session().keyFrames, (std::vector<bool>{false, false, false, true}));

    // Started again: the old session's completions, even failures, change nothing.
    ASSERT_EQ(f.start(), 0);
    held[1](-1, std::nullopt);
    held[2](0, deltaUnits);
    EXPECT_EQ(f.encoder->counts(), (HEVCEncoder::Counts{0, 1, 0, 1, 0}));
    EXPECT_FALSE(f.log.contains("rebuilt in place"));
    EXPECT_EQ(f.encoder->release(), 0);
    EXPECT_EQ(f.encoder->release(), 0);
    EXPECT_EQ(f.encode(), HEVCEncoder::codecFallback);
}

TEST(HEVCEncoder, FramesOfAnotherSizeAreScaledToTheEncodersSize) {
    EncoderFixture f;
    ASSERT_EQ(f.start(640, 360), 0);
    ASSERT_EQ(f.encode(false, 1280, 720), 0);
    EXPECT_EQ(f.session().sizes, (std::vector<std::pair<int, int>>{{640, 360}}));
    EXPECT_EQ(f.encoder->encode(nullptr, 0, {}), 0);
    EXPECT_TRUE(f.log.contains("video: a missing frame couldn't be readied for the H.265 encoder"));
    EXPECT_TRUE(f.log.contains("(OSStatus -6662) — rebuilt in place"));
}

TEST(HEVCEncoder, AnOpeningFailureIsNamedAndAnswersFallback) {
    EncoderFixture f;
    f.refuseOpen = true;
    EXPECT_EQ(f.start(), HEVCEncoder::codecFallback);
    EXPECT_TRUE(
        f.log.contains("video: the H.265 encoder couldn't open at 640×360: no encoder here"));
    EXPECT_TRUE(f.log.contains("video: hevcEncoderFailed(-16) — the H.265 encoder can't start at "
                               "640×360: H.264 on this connection"));
    EXPECT_EQ(f.encode(), HEVCEncoder::codecFallback);
}

// An encoder over libx265 itself that keeps what it makes in `images`.
std::shared_ptr<HEVCEncoder> realEncoder(std::vector<EncodedImage>& images) {
    auto encoder = HEVCEncoder::make(
        [](int width, int height, ColourMatrix matrix) {
            return std::make_shared<X265Session>(width, height, matrix);
        },
        [] { return 0.0; });
    encoder->setCallback([&images](const EncodedImage& image) {
        images.push_back(image);
        return true;
    });
    return encoder;
}

TEST(HEVCEncoder, SixtyRealFramesDecodeWithTheirColours) {
    Log::Capture log;
    std::vector<EncodedImage> images;
    const auto encoder = realEncoder(images);
    ASSERT_EQ(encoder->startEncode({640, 360, 8000, 60}, 4), 0);
    encoder->setRates(8000, 60);
    for (int i = 0; i < 60; ++i) {
        auto frame = MovingPattern::frame(640, 360, i);
        MovingPattern::fill(*frame, 100 + i, 100, 64, 64, MovingPattern::blueLuma,
                            MovingPattern::blueCb, MovingPattern::blueCr);
        ASSERT_EQ(encoder->encode(frame, static_cast<std::uint32_t>(i * 1500),
                                  {i == 0 ? VideoFrameType::key : VideoFrameType::delta}),
                  0);
    }
    ASSERT_EQ(images.size(), 60u);

    std::set<int> firstTypes;
    for (const auto& unit : HEVCBitstream::splitStartCoded(images[0].buffer))
        firstTypes.insert(*HEVCBitstream::nalType(unit));
    EXPECT_TRUE(firstTypes.contains(32) && firstTypes.contains(33) && firstTypes.contains(34));
    EXPECT_TRUE(firstTypes.contains(19) || firstTypes.contains(20));
    EXPECT_EQ(images[0].frameType, VideoFrameType::key);
    for (std::size_t i = 1; i < images.size(); ++i)
        EXPECT_EQ(images[i].frameType, VideoFrameType::delta) << i;

    std::vector<HEVCDecoder::Outcome> outcomes;
    HEVCDecoder decoder([&](HEVCDecoder::Outcome outcome) { outcomes.push_back(outcome); });
    std::shared_ptr<const VideoFrame> last;
    decoder.setCallback([&](std::shared_ptr<const VideoFrame> picture) { last = picture; });
    for (std::size_t i = 0; i < images.size(); ++i)
        EXPECT_EQ(decoder.decode(images[i], static_cast<std::int64_t>(i)), 0) << i;
    EXPECT_EQ(outcomes, std::vector<HEVCDecoder::Outcome>(60, HEVCDecoder::Outcome::decoded));
    ASSERT_TRUE(last);
    ASSERT_EQ(last->width(), 640);
    // The square's middle, where the last frame put it.
    const int x = 100 + 59 + 32;
    const int y = 132;
    EXPECT_NEAR(last->lumaAt(x, y), MovingPattern::blueLuma, 6);
    EXPECT_NEAR(last->cbAt(x, y), MovingPattern::blueCb, 6);
    EXPECT_NEAR(last->crAt(x, y), MovingPattern::blueCr, 6);
    EXPECT_FALSE(log.contains("failed"));
}

TEST(HEVCEncoder, TheStreamNamesTheMatrixItsFramesWereConvertedWith) {
    Log::Capture log;
    for (const auto matrix : {ColourMatrix::bt709, ColourMatrix::bt601}) {
        std::vector<EncodedImage> images;
        const auto encoder = realEncoder(images);
        // A rate far from the session's opening one reopens libx265: the matrix outlives that.
        ASSERT_EQ(
            encoder->startEncode({320, 180, 2000, 60, VideoCodecMode::screensharing, matrix}, 1),
            0);
        ASSERT_EQ(encoder->encode(MovingPattern::frame(320, 180, 0), 0, {VideoFrameType::key}), 0);
        ASSERT_EQ(images.size(), 1u);
        HEVCDecoder decoder([](HEVCDecoder::Outcome) {});
        std::shared_ptr<const VideoFrame> decoded;
        decoder.setCallback([&](std::shared_ptr<const VideoFrame> picture) { decoded = picture; });
        EXPECT_EQ(decoder.decode(images[0], 0), 0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->matrix(), matrix) << matrixCoefficients(matrix);
    }
}

} // namespace
} // namespace orvanta
