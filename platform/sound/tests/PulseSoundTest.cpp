// Runs against the private sound server of tools/pulse-session (PULSE_SERVER), whose default
// output is a null sink; without one the tests skip.
#include "platform/sound/PulseSound.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/Slowdown.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace orvanta {
namespace {

// Keeps the sound delivered, from whatever thread the queue runs it on.
struct Output final : CaptureOutput {
    void screenSample(const ScreenSample&) override {}
    void soundSample(const SoundSample& sample) override {
        std::lock_guard lock(mutex);
        sounds.push_back(sample);
    }
    void stoppedWithError(const std::string&) override {}

    std::vector<SoundSample> taken() {
        std::lock_guard lock(mutex);
        return sounds;
    }

    std::mutex mutex;
    std::vector<SoundSample> sounds;
};

// A picture-only capture that notes how it was asked.
struct Pictures final : CaptureService {
    struct Stream final : CaptureStream {
        std::optional<std::string> startCapture() override {
            started = true;
            return std::nullopt;
        }
        void stopCapture() override { stopped = true; }
        void pictureWanted() override { ++wanted; }
        bool started = false;
        bool stopped = false;
        int wanted = 0;
    };

    bool recordingAllowed() const override { return true; }
    std::variant<std::vector<ShareableDisplay>, std::string> shareableDisplays() override {
        return std::vector<ShareableDisplay>{{7, 100, 100, 2}};
    }
    std::variant<std::shared_ptr<CaptureStream>, std::string>
    makeStream(DisplayID, const CaptureConfiguration& configuration, std::weak_ptr<CaptureOutput>,
               CaptureQueue, CaptureQueue) override {
        askedForSound = configuration.capturesAudio;
        stream = std::make_shared<Stream>();
        return std::shared_ptr<CaptureStream>(stream);
    }

    bool askedForSound = true;
    std::shared_ptr<Stream> stream;
};

// A tone played into the server's default output for as long as it lives.
class Tone {
public:
    explicit Tone(double hertz) {
        gst_init(nullptr, nullptr);
        const auto description =
            "audiotestsrc is-live=true wave=sine volume=0.5 freq=" + std::to_string(hertz) +
            " ! audioconvert ! pulsesink";
        pipeline_ = gst_parse_launch(description.c_str(), nullptr);
        if (pipeline_ != nullptr)
            gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Tone() {
        if (pipeline_ != nullptr) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }
    Tone(const Tone&) = delete;
    Tone& operator=(const Tone&) = delete;

private:
    GstElement* pipeline_ = nullptr;
};

// The samples of one channel, in order.
std::vector<float> channel(const std::vector<SoundSample>& sounds, std::size_t which) {
    std::vector<float> samples;
    for (const auto& sound : sounds) {
        const auto* data = static_cast<const float*>(sound.planes.at(which));
        samples.insert(samples.end(), data, data + sound.frames);
    }
    return samples;
}

// The pitch of a pure tone, by the median time between its rising zero crossings. A loaded
// machine leaves gaps in the sound (its live player falls behind), which would lower a count of
// crossings; they only lengthen a few periods.
double hertzOf(const std::vector<float>& samples, double rate) {
    std::vector<double> crossings;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            crossings.push_back(static_cast<double>(i - 1) +
                                samples[i - 1] / (samples[i - 1] - samples[i]));
    if (crossings.size() < 3)
        return 0;
    std::vector<double> periods;
    for (std::size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return rate / periods[periods.size() / 2];
}

class PulseSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("PULSE_SERVER");
        if (server == nullptr || *server == '\0')
            GTEST_SKIP() << "no private sound server (run through tools/pulse-session)";
    }

    // Waits until the output holds `frames` frames of sound, at most `seconds`.
    std::vector<SoundSample> waitForFrames(std::size_t frames, double seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + testing::scaledMs(seconds);
        for (;;) {
            auto sounds = output->taken();
            std::size_t total = 0;
            for (const auto& sound : sounds)
                total += sound.frames;
            if (total >= frames || std::chrono::steady_clock::now() > deadline)
                return sounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::shared_ptr<Output> output = std::make_shared<Output>();
    const CaptureQueue now = [](std::function<void()> work) { work(); };
};

TEST_F(PulseSoundTest, TheToneOnTheDefaultOutputArrivesAsFloatStereoPlanesAtTheRateAsked) {
    ASSERT_TRUE(PulseSound::serverAnswers());
    const Tone tone(1000);
    PulseSound::Recorder recorder(48000, 2, output, now);
    ASSERT_EQ(recorder.start(), std::nullopt);
    // The first buffers may be the silence before the tone: look at the last half second.
    const auto sounds = waitForFrames(48000);
    recorder.stop();
    const auto after = output->taken().size();
    std::this_thread::sleep_for(testing::scaledMs(0.1));
    EXPECT_EQ(output->taken().size(), after) << "sound after the recording stopped";

    ASSERT_FALSE(sounds.empty());
    for (const auto& sound : sounds) {
        EXPECT_EQ(sound.sampleRate, 48000);
        EXPECT_EQ(sound.channels, 2u);
        EXPECT_EQ(sound.samples, SoundSample::Samples::float32);
        EXPECT_FALSE(sound.interleaved);
        EXPECT_EQ(sound.planes.size(), 2u);
    }
    for (const std::size_t which : {0u, 1u}) {
        auto samples = channel(sounds, which);
        ASSERT_GE(samples.size(), 48000u);
        samples.erase(samples.begin(), samples.end() - 24000);
        float loudest = 0;
        for (const float sample : samples)
            loudest = std::max(loudest, std::abs(sample));
        EXPECT_GT(loudest, 0.2f) << "channel " << which;
        EXPECT_NEAR(hertzOf(samples, 48000), 1000, 20) << "channel " << which;
    }
}

TEST_F(PulseSoundTest, TheSoundGoesBesideThePictureOfAnotherCapture) {
    const auto pictures = std::make_shared<Pictures>();
    PulseSoundCapture capture(pictures);
    EXPECT_TRUE(capture.capturesSound());
    EXPECT_EQ(std::get<std::vector<ShareableDisplay>>(capture.shareableDisplays()).at(0).id, 7u);

    CaptureConfiguration configuration;
    configuration.capturesAudio = false;
    auto silent = std::get<std::shared_ptr<CaptureStream>>(
        capture.makeStream(7, configuration, output, now, now));
    EXPECT_EQ(silent, pictures->stream) << "a stream without sound is the picture's own";

    configuration.capturesAudio = true;
    const Tone tone(440);
    auto sounded = std::get<std::shared_ptr<CaptureStream>>(
        capture.makeStream(7, configuration, output, now, now));
    EXPECT_FALSE(pictures->askedForSound) << "the picture's capture plays its own sound";
    ASSERT_EQ(sounded->startCapture(), std::nullopt);
    EXPECT_TRUE(pictures->stream->started);
    EXPECT_FALSE(waitForFrames(4800).empty());
    sounded->stopCapture();
    EXPECT_TRUE(pictures->stream->stopped);
}

// The encoder's word that it took the last picture is what lets a paced picture capture take the
// next; a stream with sound beside it that kept the word held the picture to its one-second
// fallback. Needs no sound server: the recording never starts.
TEST(PulseSoundCaptureTest, AStreamWithSoundPassesTheWishForAPictureToThePicture) {
    const auto pictures = std::make_shared<Pictures>();
    PulseSoundCapture capture(pictures);
    CaptureConfiguration configuration;
    configuration.capturesAudio = true;
    const CaptureQueue now = [](std::function<void()> work) { work(); };
    auto sounded = std::get<std::shared_ptr<CaptureStream>>(
        capture.makeStream(7, configuration, std::make_shared<Output>(), now, now));
    ASSERT_NE(sounded, pictures->stream) << "no sound beside the picture";
    sounded->pictureWanted();
    EXPECT_EQ(pictures->stream->wanted, 1);
}

TEST_F(PulseSoundTest, WithoutAServerThePictureGoesAloneAndSaysSo) {
    const std::string server = std::getenv("PULSE_SERVER");
    ::setenv("PULSE_SERVER", "unix:/nonexistent/orvanta-no-server", 1);
    const Log::Capture log;
    const auto pictures = std::make_shared<Pictures>();
    PulseSoundCapture capture(pictures);
    const bool sound = capture.capturesSound();

    // A server gone between the question and the start: the picture still starts.
    CaptureConfiguration configuration;
    configuration.capturesAudio = true;
    auto stream = std::get<std::shared_ptr<CaptureStream>>(
        capture.makeStream(7, configuration, output, now, now));
    const auto started = stream->startCapture();
    stream->stopCapture();
    ::setenv("PULSE_SERVER", server.c_str(), 1);

    EXPECT_FALSE(sound);
    EXPECT_EQ(started, std::nullopt);
    EXPECT_TRUE(pictures->stream->started);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "host: no sound server answers — the picture goes without sound");
    EXPECT_EQ(lines[1], "host: the desktop's sound is not captured (Failed to connect: Connection "
                        "refused)");
    EXPECT_TRUE(output->taken().empty());
}

} // namespace
} // namespace orvanta
