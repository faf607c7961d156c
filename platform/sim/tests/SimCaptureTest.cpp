/*
 * Runs capture streams of the simulated display against a hand-driven timeline and checks what
 * they deliver. Pictures, sound and errors reach a recording output through queues that run work
 * at once, so samples have arrived by the time an advance returns. Each picture carries a mark
 * with a counter and a time, read on arrival, which lets a test count pictures it did not keep.
 * Starting a stream returns an error or nothing, and nothing means it runs.
 */
#include "platform/sim/SimDesktop.h"

#include "OrvantaKit/media/FrameMark.h"
#include "platform/sim/tests/SimTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

namespace orvanta {
namespace {

// Keeps what a stream delivers; its queues run work at once.
struct Output final : CaptureOutput {
    // The mark is read before the picture can be let go. A kept sample holds its picture, and with
    // it a place in the stream's limited pool.
    void screenSample(const ScreenSample& sample) override {
        if (const auto& picture = sample.picture)
            marks.push_back(FrameMark::read(picture->luma, picture->lumaStride, picture->width,
                                            picture->height));
        screens.push_back(sample);
        if (!keepPictures)
            screens.back().picture.reset();
    }
    void soundSample(const SoundSample& sample) override { sounds.push_back(sample); }
    void stoppedWithError(const std::string& error) override { errors.push_back(error); }

    bool keepPictures = true;
    std::vector<ScreenSample> screens;
    std::vector<std::optional<FrameMark::Mark>> marks;
    std::vector<SoundSample> sounds;
    std::vector<std::string> errors;
};

class SimCaptureTest : public ::testing::Test {
protected:
    SimCaptureTest() { sim->bind(timeline.timing()); }

    std::shared_ptr<CaptureStream> stream(CaptureConfiguration configuration = {}) {
        // A width of 0 means the test gave no size; the standard display's size is used.
        if (configuration.width == 0) {
            configuration.width = 1920;
            configuration.height = 1080;
        }
        const auto now = [](std::function<void()> work) { work(); };
        auto made = sim->makeStream(1, configuration, output, now, now);
        return std::get<std::shared_ptr<CaptureStream>>(made);
    }

    test::SimTimeline timeline;
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    std::shared_ptr<Output> output = std::make_shared<Output>();
};

TEST_F(SimCaptureTest, DrawsMarkedPicturesAtSixtyASecondFromALimitedPool) {
    CaptureConfiguration configuration;
    configuration.width = 1920;
    configuration.height = 1080;
    configuration.queueDepth = 3;
    configuration.capturesAudio = true;
    output->keepPictures = false;
    const auto running = stream(configuration);
    ASSERT_FALSE(running->startCapture());
    // The tiny extra keeps rounding from putting the sixtieth tick past the end.
    timeline.advance(1.0 + 1e-9);
    ASSERT_EQ(output->marks.size(), 60u);
    std::uint32_t counter = 0;
    for (const auto& mark : output->marks) {
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->counter, ++counter);
        EXPECT_NEAR(mark->micros / 1e6, counter / 60.0, 1e-5) << "drawn at its tick's time";
    }
    for (const auto& sample : output->screens)
        EXPECT_EQ(sample.status, FrameStatus::complete);

    // Every picture held: the pool runs out, and pictures are skipped until one comes back.
    output->keepPictures = true;
    output->screens.clear();
    timeline.advance(0.1);
    // Six ticks pass in 0.1 seconds, but with a depth of 3 only three pictures can be out at a
    // time.
    EXPECT_EQ(output->screens.size(), 3u);
    output->screens.erase(output->screens.begin());
    timeline.advance(1.0 / 60);
    EXPECT_EQ(output->screens.size(), 3u);
    // 60 from the first second, 3 until the pool ran out, and 1 after a picture was given back.
    EXPECT_EQ(output->marks.size(), 64u);

    // A tone in 800-frame buffers, one plane per channel; silence when scripted.
    ASSERT_GE(output->sounds.size(), 60u);
    const auto& sound = output->sounds.front();
    EXPECT_EQ(sound.frames, 800u);
    EXPECT_EQ(sound.channels, 2u);
    EXPECT_FALSE(sound.interleaved);
    float peak = 0;
    // The second channel's plane is searched; its largest sample comes close to the tone's height
    // of 0.25.
    for (std::size_t i = 0; i < sound.frames; ++i)
        peak = std::max(peak, std::fabs(static_cast<const float*>(sound.planes[1])[i]));
    EXPECT_NEAR(peak, 0.25, 0.01);
    sim->setSilent(true);
    timeline.advance(1.0 / 60);
    EXPECT_EQ(static_cast<const float*>(output->sounds.back().planes[0])[400], 0.0f);
}

TEST_F(SimCaptureTest, AStillDisplayGivesOnePictureThenIdleSamples) {
    sim->setStill(1, true);
    const auto running = stream();
    ASSERT_FALSE(running->startCapture());
    timeline.advance(0.5);
    // Half a second holds about 30 ticks; 29 leaves room for one lost to rounding.
    ASSERT_GE(output->screens.size(), 29u);
    EXPECT_TRUE(output->screens[0].picture);
    for (std::size_t i = 1; i < output->screens.size(); ++i) {
        EXPECT_FALSE(output->screens[i].picture);
        EXPECT_EQ(output->screens[i].status, FrameStatus::idle);
    }
    // Arrives without an advance, since the queue runs work at once.
    sim->sendFrameStatus(1, FrameStatus::blank);
    EXPECT_EQ(output->screens.back().status, FrameStatus::blank);
}

TEST_F(SimCaptureTest, StreamsStopOrRefuseAsTheSystemWould) {
    // Only the next start fails, and the same stream can be started again afterwards.
    sim->failCaptureStarts(1);
    const auto running = stream();
    EXPECT_EQ(running->startCapture(), "the stream failed to start");
    ASSERT_FALSE(running->startCapture());
    EXPECT_EQ(sim->runningCaptures(), 1u);

    sim->stopCaptures("stopped by the test");
    EXPECT_EQ(output->errors, std::vector<std::string>{"stopped by the test"});
    EXPECT_EQ(sim->runningCaptures(), 0u);

    ASSERT_FALSE(running->startCapture());
    sim->setOnline(1, false);
    timeline.advance(0.1);
    EXPECT_EQ(output->errors.back(), "the display is no longer available");
    EXPECT_TRUE(running->startCapture()) << "an offline display can't be captured";
    sim->setOnline(1, true);

    sim->setCapturable(1, false);
    EXPECT_TRUE(std::get<std::vector<ShareableDisplay>>(sim->shareableDisplays()).empty());
    sim->setCapturable(1, true);
    const auto shareable = std::get<std::vector<ShareableDisplay>>(sim->shareableDisplays());
    ASSERT_EQ(shareable.size(), 1u);
    EXPECT_EQ(shareable[0].width, 1920);
    EXPECT_EQ(shareable[0].pointPixelScale, 1);

    ASSERT_FALSE(running->startCapture());
    // Withdrawing the permission ends the running stream at once and makes both the display list
    // and a new start fail.
    sim->setScreenRecording(false);
    EXPECT_FALSE(sim->recordingAllowed());
    EXPECT_EQ(output->errors.back(), "the user declined screen recording");
    EXPECT_TRUE(std::holds_alternative<std::string>(sim->shareableDisplays()));
    EXPECT_TRUE(running->startCapture());
}

} // namespace
} // namespace orvanta
