/*
 * Drives the send path from delivered frames to the units pushed on a track, with a recording
 * encoder in place of the H.265 one. The path encodes on its own thread, so the tests wait for a
 * total number of recorded calls before comparing the exact sequence. The track's codec decides
 * whether and how frames are encoded. Together the tests cover restarts, bitrate changes, counts,
 * frame pacing and the move to H.264.
 */
#include "OrvantaHostCore/video/VideoSendPath.h"

#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaVideo/frame/MovingPattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// Waits in real time (the send path has a thread of its own) until `done` holds.
bool waitFor(const std::function<bool()>& done) {
    // The limit of 5 goes through the test slowdown scale, so slow runs get longer. It is fixed
    // once, before the loop, and a condition that already holds returns without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + testing::scaledMs(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The peer's track: its codec as the test sets it, and what reached it.
struct Track : PeerVideoInput {
    mutable std::mutex mutex;
    std::optional<VideoCodec> current;
    std::vector<Bytes> units;
    std::function<void()> request;
    int fallBacks = 0;

    std::optional<VideoCodec> codec() const override {
        const std::lock_guard lock(mutex);
        return current;
    }
    bool pushAccessUnit(const Bytes& accessUnit) override {
        const std::lock_guard lock(mutex);
        units.push_back(accessUnit);
        return true;
    }
    void setKeyFrameRequest(std::function<void()> wanted) override { request = std::move(wanted); }
    // Clears the codec as well as counting, so the path finds no agreed codec until the test sets
    // H.264 itself.
    void fallBack() override {
        const std::lock_guard lock(mutex);
        ++fallBacks;
        current.reset();
    }
    void set(std::optional<VideoCodec> codec) {
        const std::lock_guard lock(mutex);
        current = codec;
    }
    std::size_t pushed() const {
        const std::lock_guard lock(mutex);
        return units.size();
    }
};

// An H.265 encoder that records its calls and answers as told.
struct Encoder : VideoEncoder {
    std::mutex mutex;
    std::vector<std::string> calls;
    int startResult = 0;
    int encodeResult = 0;
    Callback callback;
    // Runs at the start of each encode, on the encoder thread.
    std::function<void()> during;

    void note(std::string call) {
        const std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> seen() {
        const std::lock_guard lock(mutex);
        return calls;
    }
    void setCallback(Callback c) override { callback = std::move(c); }
    // The text holds size, start bitrate, maximum frame rate and content mode, and names the
    // matrix only when it is BT.601. A plain start reads "start 64×48 8000 60 screen".
    int startEncode(const VideoEncoderSettings& s, int) override {
        note("start " + std::to_string(s.width) + "×" + std::to_string(s.height) + " " +
             std::to_string(s.startBitrate) + " " + std::to_string(s.maxFramerate) +
             (s.mode == VideoCodecMode::screensharing ? " screen" : " video") +
             (s.matrix == ColourMatrix::bt601 ? " bt601" : ""));
        return startResult;
    }
    int encode(const std::shared_ptr<const VideoFrame>&, std::uint32_t,
               const std::vector<VideoFrameType>& types) override {
        if (during)
            during();
        const bool key = !types.empty() && types[0] == VideoFrameType::key;
        EncodedImage image{Bytes{0, 0, 0, 1, 0x26, 0x01}};
        image.frameType = key ? VideoFrameType::key : VideoFrameType::delta;
        if (callback)
            callback(image);
        // Noted after the callback has returned, so a test that has waited for this entry knows
        // the image was already handed on. The pushed and sent totals checked right after a wait
        // rely on that order.
        note(key ? "key" : "delta");
        return encodeResult;
    }
    int setRates(std::uint32_t kbit, std::uint32_t fps) override {
        note("rates " + std::to_string(kbit) + " " + std::to_string(fps));
        return 0;
    }
    int release() override {
        note("release");
        return 0;
    }
    std::string implementationName() const override { return "recording"; }
};

struct Fixture {
    Fixture()
        : encoders(std::make_shared<VideoCodecs::EncoderFactory>(
              [] {
                  return std::vector<VideoCodecChoice::Format>{VideoCodecChoice::Format::h265,
                                                               VideoCodecChoice::Format::h264};
              },
              [this] { return encoder; })),
          path(encoders, track) {}

    // Hands one frame over and waits until the encoder has seen `calls` calls in all.
    bool send(int width, int height, std::size_t calls, ColourMatrix matrix = ColourMatrix::bt709) {
        const auto pattern = MovingPattern::frame(width, height, frames++);
        // The pattern is wrapped in a new frame so that the matrix can be chosen. The planes point
        // into the pattern's memory, and the pattern is passed along with them.
        path.deliver(std::make_shared<VideoFrame>(
            width, height, VideoFrame::Plane{pattern->lumaData(), pattern->lumaStride()},
            VideoFrame::Plane{pattern->chromaData(), pattern->chromaStride()},
            pattern->timestampNs(), pattern, matrix));
        return waitFor([&] { return encoder->seen().size() >= calls; });
    }

    std::shared_ptr<Track> track = std::make_shared<Track>();
    std::shared_ptr<Encoder> encoder = std::make_shared<Encoder>();
    std::shared_ptr<VideoCodecs::EncoderFactory> encoders;
    int frames = 0;
    // Declared last because it is built from the encoders and the track, and so that it is
    // destroyed first, while the encoder its thread may be using still exists.
    VideoSendPath path;
};

TEST(VideoSendPath, NothingIsEncodedBeforeTheAnswer) {
    Fixture f;
    // The track has no codec yet, so this frame must reach neither the encoder nor the track. The
    // short sleep gives the path's thread time to do something wrong.
    f.path.deliver(MovingPattern::frame(64, 64, 0));
    std::this_thread::sleep_for(testing::scaledMs(0.02));
    EXPECT_TRUE(f.encoder->seen().empty());
    EXPECT_EQ(f.track->pushed(), 0u);
}

TEST(VideoSendPath, StartsAtTheFramesSizeAndRestartsWhenItChanges) {
    Fixture f;
    f.track->set(VideoCodec::h265);
    ASSERT_TRUE(f.send(64, 48, 3));
    ASSERT_TRUE(f.send(64, 48, 4));
    // Calls the hook the path installed on the track, as a peer asking for a key frame would; the
    // next frame must then be a key frame without a restart.
    f.track->request();
    ASSERT_TRUE(f.send(64, 48, 5));
    // A new size adds four calls to the five so far: release, start, rates and key, hence 9.
    ASSERT_TRUE(f.send(32, 32, 9));
    EXPECT_EQ(f.encoder->seen(),
              (std::vector<std::string>{"start 64×48 8000 60 screen", "rates 8000 60", "key",
                                        "delta", "key", "release", "start 32×32 8000 60 screen",
                                        "rates 8000 60", "key"}));
    EXPECT_EQ(f.track->pushed(), 4u);
    f.path.stop();
    // Read without waiting, so the encoder must have been released by the time stop returns.
    EXPECT_EQ(f.encoder->seen().back(), "release");
}

TEST(VideoSendPath, RestartsWhenTheFramesColourMatrixChanges) {
    Fixture f;
    f.track->set(VideoCodec::h265);
    ASSERT_TRUE(f.send(64, 48, 3));
    // Same size but another matrix still costs a full restart, 3 + 4 = 7 calls; the next frame
    // with that matrix adds just a delta.
    ASSERT_TRUE(f.send(64, 48, 7, ColourMatrix::bt601));
    ASSERT_TRUE(f.send(64, 48, 8, ColourMatrix::bt601));
    EXPECT_EQ(f.encoder->seen(),
              (std::vector<std::string>{"start 64×48 8000 60 screen", "rates 8000 60", "key",
                                        "release", "start 64×48 8000 60 screen bt601",
                                        "rates 8000 60", "key", "delta"}));
    f.path.stop();
}

TEST(VideoSendPath, TheTargetReachesTheEncoderAtItsNextFrame) {
    Fixture f;
    f.track->set(VideoCodec::h265);
    // Targets are given in bits a second and reach the encoder in kilobits: 6,000,000 becomes
    // 6000. The later change adds one rates call before the second frame, making 5, and the third
    // frame adds only its delta, making 6.
    f.path.setTargetBitrate(6'000'000);
    ASSERT_TRUE(f.send(64, 48, 3));
    f.path.setTargetBitrate(4'200'000);
    ASSERT_TRUE(f.send(64, 48, 5));
    ASSERT_TRUE(f.send(64, 48, 6));
    EXPECT_EQ(f.encoder->seen(),
              (std::vector<std::string>{"start 64×48 6000 60 screen", "rates 6000 60", "key",
                                        "rates 4200 60", "delta", "delta"}));
}

TEST(VideoSendPath, CountsWhatItEncodedAndSent) {
    Fixture f;
    EXPECT_EQ(f.path.counts(), VideoSendPath::Counts{});
    f.track->set(VideoCodec::h265);
    // The totals awaited are 3, 4, 5 and 6, since start and rates come just with the first frame.
    for (std::size_t frame = 0; frame < 4; ++frame)
        ASSERT_TRUE(f.send(64, 48, 3 + frame));
    const auto counts = f.path.counts();
    EXPECT_EQ(counts.framesEncoded, 4);
    EXPECT_EQ(counts.framesSent, 4);
    EXPECT_EQ(counts.keyFramesEncoded, 1);
    EXPECT_GE(counts.totalEncodeTime, 0);
    // Rates count the last second only: at most the four frames, and the last one at least.
    EXPECT_GE(counts.framesPerSecond, 1);
    EXPECT_LE(counts.framesPerSecond, 4);
    EXPECT_GE(counts.capturedPerSecond, 1);
    EXPECT_LE(counts.capturedPerSecond, 4);
}

TEST(VideoSendPath, AFrameWaitingForABusyEncoderIsNotWantedUntilTheEncoderTakesIt) {
    Fixture f;
    f.track->set(VideoCodec::h265);
    std::promise<void> release;
    const auto released = release.get_future().share();
    // Each encode blocks until the promise is set. After that the shared future stays ready, so
    // the second frame passes without another release.
    f.encoder->during = [released] { released.wait(); };
    std::atomic<int> taken = 0;
    f.path.onFrameTaken([&] { ++taken; });
    EXPECT_TRUE(f.path.wantsFrame());

    // The encoder takes the first frame and is busy with it: the next may be made meanwhile.
    f.path.deliver(MovingPattern::frame(64, 48, 0));
    ASSERT_TRUE(waitFor([&] { return taken == 1; }));
    EXPECT_TRUE(f.path.wantsFrame());
    // The second waits: a third would only replace it.
    f.path.deliver(MovingPattern::frame(64, 48, 1));
    EXPECT_FALSE(f.path.wantsFrame());
    EXPECT_EQ(taken, 1);

    release.set_value();
    ASSERT_TRUE(waitFor([&] { return taken == 2; }));
    ASSERT_TRUE(waitFor([&] { return f.track->pushed() == 2; }));
    EXPECT_TRUE(f.path.wantsFrame());
    // Both frames were pushed and none was overwritten while waiting, which is what asking
    // wantsFrame before making a frame is meant to achieve.
    EXPECT_EQ(f.path.replaced(), 0);
    f.path.stop();
    EXPECT_FALSE(f.path.wantsFrame());
}

TEST(VideoSendPath, AnEncoderThatGivesUpMovesTheTrackToH264) {
    for (const bool atStart : {false, true}) {
        SCOPED_TRACE(atStart ? "at the start" : "mid-stream");
        Fixture f;
        f.track->set(VideoCodec::h265);
        (atStart ? f.encoder->startResult : f.encoder->encodeResult) = VideoEncoder::codecFallback;
        // A failed start is the only call before the wait ends. In the other case start, rates and
        // the encode itself are recorded, so three are awaited.
        ASSERT_TRUE(f.send(64, 48, atStart ? 1 : 3));
        ASSERT_TRUE(waitFor([&] { return f.track->fallBacks == 1; }));

        // The track is on H.264 now: the frames go through libx264.
        f.track->set(VideoCodec::h264);
        // The failing encode mid-stream still passed an image to its callback, so units may
        // already be there; only growth beyond this number shows that H.264 works.
        const auto before = f.track->pushed();
        f.path.deliver(MovingPattern::frame(64, 48, 1));
        ASSERT_TRUE(waitFor([&] { return f.track->pushed() > before; }));
        EXPECT_EQ(f.track->fallBacks, 1);
        // The H.265 encoder was released after giving up, and the H.264 frame did not touch it
        // again.
        EXPECT_EQ(f.encoder->seen().back(), "release");
    }
}

} // namespace
} // namespace orvanta
