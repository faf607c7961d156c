/*
 * Runs the H.265 decoder on real streams from `X265Session` and on deliberately damaged ones.
 * `encodedUnits` makes the frames, `image` puts them in start-code form, and `DecoderFixture`
 * collects the outcomes, pictures and log lines each decode leaves. The tests depend on the order
 * of calls, since a delta frame decodes only after a key frame has started the decoder.
 */
#include "OrvantaVideo/hevc/HEVCDecoder.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaVideo/frame/MovingPattern.h"
#include "OrvantaVideo/hevc/HEVCBitstream.h"
#include "OrvantaVideo/hevc/X265Session.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Outcome = HEVCDecoder::Outcome;

// A key frame and the delta frames after it, as our encoder session writes them.
std::vector<std::vector<Bytes>> encodedUnits(int count) {
    // The completion runs inside `encode`, so capturing by reference holds and the list is full
    // when the loop ends. A dropped frame adds an empty entry, which keeps index and frame number
    // in step.
    X265Session session(320, 180);
    std::vector<std::vector<Bytes>> frames;
    for (int i = 0; i < count; ++i)
        session.encode(MovingPattern::frame(320, 180, i), 0, i == 0,
                       [&](std::int32_t, std::optional<std::vector<Bytes>> units) {
                           frames.push_back(units.value_or(std::vector<Bytes>{}));
                       });
    return frames;
}

EncodedImage image(const std::vector<Bytes>& units) {
    EncodedImage image;
    image.buffer = HEVCBitstream::joinStartCoded(units);
    return image;
}

struct DecoderFixture {
    DecoderFixture() {
        decoder.setCallback([this](std::shared_ptr<const VideoFrame> picture) {
            pictures.push_back(std::move(picture));
        });
    }
    int decode(const EncodedImage& frame, std::int64_t renderTimeMs = 0) {
        return decoder.decode(frame, renderTimeMs);
    }

    Log::Capture log;
    std::vector<Outcome> outcomes;
    std::vector<std::shared_ptr<const VideoFrame>> pictures;
    // Declared last, so the lists its callbacks write to are built before it and destroyed after
    // it.
    HEVCDecoder decoder{[this](Outcome outcome) { outcomes.push_back(outcome); }};
};

TEST(HEVCDecoder, ARefusedBitstreamIsDroppedWithItsReason) {
    DecoderFixture f;
    EncodedImage cut;
    // One zero before the 1 is too short for a start code.
    cut.buffer = {0x00, 0x01, 0x40, 0x01};
    EXPECT_EQ(f.decode(cut), -1);
    EXPECT_TRUE(
        f.log.contains("video: hevcDecodeFailed(0) — dropped a frame of 4 bytes: cutStartCode"));
    // One more set than the sixteen that are accepted.
    std::vector<Bytes> many(17, Bytes{0x42, 0x01, 0x01});
    EXPECT_EQ(f.decode(image(many)), -1);
    EXPECT_TRUE(f.log.contains("bytes: tooManyParameterSets"));
    EXPECT_EQ(f.outcomes, (std::vector<Outcome>{Outcome::failed, Outcome::failed}));
}

TEST(HEVCDecoder, WaitsForAKeyFrameThenDecodesAtOnce) {
    DecoderFixture f;
    const auto frames = encodedUnits(3);
    // A delta frame before the first key frame is refused without a log line: waiting is an
    // outcome of its own, not a failure.
    EXPECT_EQ(f.decode(image(frames[1])), -1);
    EXPECT_TRUE(f.log.lines().empty());
    EXPECT_EQ(f.decode(image(frames[0]), 1500), 0);
    EXPECT_EQ(f.decode(image(frames[1])), 0);
    // The same sets again do not rebuild: the delta frame after them still has its reference.
    EXPECT_EQ(f.decode(image(HEVCBitstream::parameterSets(frames[0]))), -1);
    EXPECT_EQ(f.decode(image(frames[2])), 0);
    // Five calls but three pictures: the early delta frame and the sets sent alone give none.
    EXPECT_EQ(f.outcomes,
              (std::vector<Outcome>{Outcome::waitingForKeyFrame, Outcome::decoded, Outcome::decoded,
                                    Outcome::failed, Outcome::decoded}));
    ASSERT_EQ(f.pictures.size(), 3u);
    EXPECT_EQ(f.pictures[0]->width(), 320);
    // The render time comes in as milliseconds and leaves as nanoseconds: 1500 ms is 1,500,000,000
    // ns.
    EXPECT_EQ(f.pictures[0]->timestampNs(), 1'500'000'000);
    EXPECT_TRUE(f.log.lines().empty()) << f.log.lines().front();
}

TEST(HEVCDecoder, SetsThatCannotStartADecoderLeaveItWaitingForTheNextKeyFrame) {
    DecoderFixture f;
    const auto frames = encodedUnits(2);
    auto broken = frames[0];
    for (auto& unit : broken) {
        // Only the SPS body is spoilt. Its header still says SPS, so the unit still counts among
        // the 3 sets in the log line and the refusal comes from starting the decoder.
        if (HEVCBitstream::nalType(unit) == HEVCBitstream::sps)
            unit = {0x42, 0x01, 0xFF, 0xFF, 0xFF};
    }
    EXPECT_EQ(f.decode(image(broken)), -1);
    EXPECT_TRUE(f.log.contains("video: the H.265 decoder can't start with 3 parameter sets: "));
    // The failed start must leave no half-made decoder behind, so this delta frame finds it
    // waiting. The intact key frame then starts it.
    EXPECT_EQ(f.decode(image(frames[1])), -1);
    EXPECT_EQ(f.decode(image(frames[0])), 0);
    EXPECT_EQ(f.outcomes, (std::vector<Outcome>{Outcome::failed, Outcome::waitingForKeyFrame,
                                                Outcome::decoded}));
}

TEST(HEVCDecoder, AFrameThatMakesNoPictureFails) {
    // A decoder that takes frames and gives nothing back must not count as one that works.
    DecoderFixture f;
    const auto frames = encodedUnits(1);
    // Asserted, because the rest needs a decoder that is already running.
    ASSERT_EQ(f.decode(image(frames[0])), 0);
    // A user-data message: sixteen bytes of identifier and one of data.
    const Bytes sei = {0x4E, 0x01, 0x05, 0x11, 0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48,
                       0xB7, 0x96, 0x2C, 0xD8, 0x20, 0xD9, 0x23, 0xEE, 0xEF, 0xAA, 0x80};
    // Well formed, so it gets past the splitting and reaches the decoder, but it holds no picture.
    // The 26 bytes in the log line are its 22 and a four-byte start code.
    EXPECT_EQ(f.decode(image({sei})), -1);
    EXPECT_EQ(f.outcomes.back(), Outcome::failed);
    EXPECT_TRUE(f.log.contains("video: hevcDecodeFailed(-11) — a frame of 26 bytes dropped; the "
                               "last picture stays, a key frame asked for"));
    // Releasing is not final: the key frame carries its own parameter sets, enough to start again.
    f.decoder.release();
    EXPECT_EQ(f.decode(image(frames[0])), 0);
}

} // namespace
} // namespace orvanta
