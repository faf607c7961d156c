/*
 * Runs the streamer against a simulated desktop on virtual time. The desktop, the streamer's
 * timers and both of its queues share one manual scheduler, so nothing delayed happens until a
 * test runs the pending work or advances the clock, and frames, packets and tries can be counted
 * closely. The results are read from a source that records what it is fed, a sound channel that
 * keeps its packets, the captured log and a count of onLost calls. The last tests put a watching
 * wrapper round the desktop to check the session's binding and the pacing by the encoder.
 */
#include "OrvantaHostCore/capture/ScreenStreamer.h"

#include "OrvantaHostCore/capture/SessionCapture.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaHostCore/testing/FakeHostPeer.h"
#include "OrvantaKit/media/FrameMark.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaVideo/frame/VideoFrame.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvanta {
namespace {

// Records every frame fed: its time stamp and the counter the sim drew into it.
class RecordingSource final : public PeerVideoSource {
public:
    struct Fed {
        std::int64_t stampNs;
        std::uint32_t counter;
        int width;
        ColourMatrix matrix;
    };
    void deliver(std::shared_ptr<const VideoFrame> frame) override {
        // A picture without a readable mark is recorded with counter 0.
        const auto mark = FrameMark::read(frame->lumaData(), frame->lumaStride(), frame->width(),
                                          frame->height());
        fed.push_back(
            {frame->timestampNs(), mark ? mark->counter : 0, frame->width(), frame->matrix()});
    }
    std::vector<Fed> fed;
};

// A "sound" channel that takes packets until it is full.
class SoundChannel final : public PeerDataChannel {
public:
    bool isOpen() const override { return open; }
    std::uint64_t bufferedAmount() const override { return buffered; }
    // Takes whatever it is given. The sender judges from isOpen and bufferedAmount whether the
    // channel is full, so the packets kept here are the ones that passed that check.
    bool send(const Bytes& bytes, bool binary) override {
        EXPECT_TRUE(binary);
        packets.push_back(bytes);
        return true;
    }
    bool open = true;
    std::uint64_t buffered = 0;
    std::vector<Bytes> packets;
};

constexpr DisplayID display = 7;

class ScreenStreamerTest : public ::testing::Test {
protected:
    ScreenStreamerTest() {
        SimScene scene = SimScene::standard();
        SimDisplay second;
        second.id = display;
        second.bounds = Rect{{1920, 0}, {640, 360}};
        // Twice the bounds' size, so a capture of 1280×720 shows that the scale was applied.
        second.pixelWidth = 1280;
        second.pixelHeight = 720;
        scene.displays.push_back(second);
        sim = SimDesktop::make(scene);
        // The desktop draws by the same clock that stamps the frames and times the repeats, which
        // keeps their order the same on each run.
        sim->bind({[clock = scheduler->clock()] { return clock->uptime(); },
                   [s = scheduler](double seconds, std::function<void()> work) {
                       s->after(seconds, std::move(work));
                   }});
    }

    // Both queues post to the manual scheduler, so samples, repeats and the hold's release all run
    // on the test's own thread.
    std::shared_ptr<ScreenStreamer> make(std::unique_ptr<SoundEncoder> sound = nullptr,
                                         DisplayID which = display) {
        auto streamer =
            ScreenStreamer::make(sim, source, which, false, std::move(sound), scheduler->clock(),
                                 scheduler, SessionCapture::onMainThread(scheduler));
        streamer->onLost = [this] { ++lost; };
        return streamer;
    }

    bool start(ScreenStreamer& streamer) {
        // Left empty until the task answers, so a start that never answers is told apart from one
        // that answers false.
        std::optional<bool> started;
        auto task = streamer.start().then([&started](bool ok) { started = ok; });
        scheduler->runPending();
        EXPECT_TRUE(started) << "the start answers at once";
        return started.value_or(false);
    }

    // Virtual seconds of each frame fed after `from`.
    std::vector<double> timesFedAfter(std::size_t from) const {
        std::vector<double> times;
        for (std::size_t i = from; i < source->fed.size(); ++i)
            times.push_back(std::round(source->fed[i].stampNs / 1e6) / 1e3);
        return times;
    }

    // Declared first and so destroyed last: the log is still being captured while the desktop and
    // the scheduler go away.
    Log::Capture log;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<SimDesktop> sim;
    std::shared_ptr<RecordingSource> source = std::make_shared<RecordingSource>();
    int lost = 0;
};

TEST_F(ScreenStreamerTest, FeedsTheDisplaysPicturesWithRisingCountersAndStamps) {
    const auto streamer = make();
    ASSERT_TRUE(start(*streamer));
    EXPECT_TRUE(log.contains("host: video capture started (1280×720 @60fps), sound off"));
    scheduler->advance(0.5);
    // Half a second at 60 frames a second is about 30 pictures; the bound leaves room for the
    // start.
    ASSERT_GE(source->fed.size(), 25u);
    for (std::size_t i = 1; i < source->fed.size(); ++i) {
        EXPECT_GT(source->fed[i].stampNs, source->fed[i - 1].stampNs);
        // The counter may stay the same, as a picture can be fed again, while the stamp must rise
        // each time.
        EXPECT_GE(source->fed[i].counter, source->fed[i - 1].counter);
    }
    EXPECT_EQ(source->fed.back().width, 1280);
    EXPECT_TRUE(log.contains("host: 1 frames fed (1280×720), capture luminance 0."));
    // Every picture carries this status, but only the change to it is logged.
    EXPECT_EQ(log.count("host: capture frames now complete"), 1u);

    streamer->stop();
    // Lets the work that stop posted run before the count is taken. The 3 s that follow are longer
    // than any repeat's delay.
    scheduler->advance(0.1);
    const auto fed = source->fed.size();
    scheduler->advance(3);
    EXPECT_EQ(source->fed.size(), fed) << "a stopped capture feeds nothing, repeats included";
    EXPECT_EQ(sim->runningCaptures(), 0u);
}

TEST_F(ScreenStreamerTest, StampsFramesOfOneClockReadingASixtiethApartAndKeepsTheirMatrix) {
    const auto streamer = make();
    auto picture = std::make_shared<CapturedPicture>();
    // One byte of luma for each pixel and half as many of chroma: 4096 + 2048 = 6144 bytes. The
    // pictures only point into this buffer, so it must outlive both calls.
    std::vector<std::uint8_t> bytes(64 * 64 * 3 / 2, 128);
    *picture = CapturedPicture{64, 64, bytes.data(), 64, bytes.data() + 64 * 64, 64};
    auto bt601 = std::make_shared<CapturedPicture>(*picture);
    bt601->matrix = ColourMatrix::bt601;
    scheduler->advance(1);
    // Handed in directly, without a start: the streamer takes samples as long as it has not been
    // stopped. The clock does not move between the two calls, so both read 1 s.
    streamer->screenSample(ScreenSample{true, FrameStatus::complete, picture});
    streamer->screenSample(ScreenSample{true, FrameStatus::complete, bt601});
    ASSERT_EQ(source->fed.size(), 2u);
    EXPECT_EQ(source->fed[0].stampNs, 1'000'000'000);
    EXPECT_EQ(source->fed[1].stampNs, 1'000'000'000 + 16'666'667);
    EXPECT_EQ(source->fed[0].matrix, ColourMatrix::bt709);
    EXPECT_EQ(source->fed[1].matrix, ColourMatrix::bt601);
    streamer->stop();
}

TEST_F(ScreenStreamerTest, FeedsAStillScreensLastFrameAgainUntilANewOneComes) {
    // Set before the start, so the capture delivers a single picture and whatever else is fed is a
    // repeat.
    sim->setStill(display, true);
    const auto streamer = make();
    ASSERT_TRUE(start(*streamer));
    // Just past the third of the slow repeats, which come a second apart.
    scheduler->advance(3.05);
    ASSERT_GE(source->fed.size(), 1u);
    const double first = source->fed[0].stampNs / 1e9;
    std::vector<double> after;
    for (const auto& fed : source->fed) {
        EXPECT_EQ(fed.counter, 1u) << "the one picture, fed again";
        // Hundredths are fine enough to tell the delays apart and hide the small steps of the
        // clock.
        after.push_back(std::round((fed.stampNs / 1e9 - first) * 100) / 100);
    }
    // The picture itself, the two quick repeats at 0.15 and 0.6 s, then one each second.
    EXPECT_EQ(after, (std::vector<double>{0, 0.15, 0.6, 1, 2, 3}));

    // A new picture ends the old series: only the new one's repeats follow.
    sim->setStill(display, false);
    // Longer than one frame interval of about 0.0167 s, so a new picture is drawn before the
    // screen is still again.
    scheduler->advance(0.02);
    sim->setStill(display, true);
    scheduler->advance(0.1);
    const auto newest = source->fed.back().counter;
    EXPECT_GT(newest, 1u);
    scheduler->advance(2);
    // The first six entries are the old series. Had it gone on, its next repeat would fall within
    // these 2 s and show counter 1.
    for (std::size_t i = 6; i < source->fed.size(); ++i)
        EXPECT_NE(source->fed[i].counter, 1u);
    streamer->stop();
}

TEST_F(ScreenStreamerTest, AHoldKeepsOnlyTheNewestFrameAndFeedsItOnceWhenLifted) {
    sim->setStill(display, true);
    const auto streamer = make();
    ASSERT_TRUE(start(*streamer));
    // Ends before the first quick repeat at 0.15 s, so exactly one frame has been fed when the
    // hold begins.
    scheduler->advance(0.05);
    ASSERT_EQ(source->fed.size(), 1u);

    streamer->setHeld(true);
    EXPECT_TRUE(streamer->holding());
    // Three new pictures while held; the first one's repeats are held back too.
    sim->setStill(display, false);
    // Three frame intervals, and a millisecond more so that the third picture is surely in.
    scheduler->advance(3.0 / 60 + 0.001);
    sim->setStill(display, true);
    // Long enough for both quick repeats and a slow one to come due and be held back.
    scheduler->advance(2.0);
    ASSERT_EQ(source->fed.size(), 1u);

    streamer->setHeld(false);
    // The release is posted to the capture queue, so nothing is fed until the pending work runs.
    scheduler->runPending();
    ASSERT_EQ(source->fed.size(), 2u);
    const auto released = source->fed[1].counter;
    // Picture 1 was fed before the hold and at least 2, 3 and 4 came during it.
    EXPECT_GE(released, 4u) << "the newest held picture";
    scheduler->advance(1.05);
    ASSERT_EQ(timesFedAfter(1).size(), 4u) << "fed once, then at 0.15, 0.6 and 1 s";
    for (std::size_t i = 1; i < source->fed.size(); ++i)
        EXPECT_EQ(source->fed[i].counter, released);
    streamer->stop();
}

TEST_F(ScreenStreamerTest, TriesAgainEveryTwoSecondsWhileTheDisplayIsMissing) {
    sim->setCapturable(display, false);
    const auto streamer = make();
    EXPECT_FALSE(start(*streamer));
    EXPECT_EQ(lost, 0) << "the caller hears of a failed first start from its answer";
    scheduler->advance(60);
    // The start and the tries at 2, 4 and so on up to 60 s: 1 + 30 = 31. The first failure is not
    // reported as lost, hence 30 below.
    EXPECT_EQ(log.count("host: no display to capture (display 7)"), 31u);
    EXPECT_EQ(lost, 30);
    EXPECT_TRUE(log.contains("host: starting the capture again (try 1)"));
    // Tries 2 to 29 are made but not logged.
    EXPECT_FALSE(log.contains("(try 2)"));
    EXPECT_TRUE(log.contains("host: starting the capture again (try 30)"));

    // It comes back by itself once the display can be captured.
    sim->setCapturable(display, true);
    // The retries never gave up, so the next one, at 62 s, finds the display.
    scheduler->advance(2);
    EXPECT_TRUE(log.contains("host: video capture started (1280×720 @60fps)"));
    EXPECT_EQ(sim->runningCaptures(), 1u);

    // A restart that waits when the capture stops never tries.
    sim->stopCaptures("the window server went away");
    scheduler->runPending();
    EXPECT_TRUE(log.contains("host: macOS stopped the capture (the window server went away)"));
    streamer->stop();
    // Drops the lines of the earlier tries, which would otherwise fail the check below.
    log.clear();
    scheduler->advance(5);
    EXPECT_FALSE(log.contains("starting the capture again"));
    EXPECT_EQ(sim->runningCaptures(), 0u);
}

TEST_F(ScreenStreamerTest, LogsFrameStatusChangesAndRestartsWhenFramesStop) {
    const auto streamer = make();
    ASSERT_TRUE(start(*streamer));
    scheduler->advance(0.1);
    // The second blank is no change, idle is never logged, and 9 has no name, so it shows as a
    // number.
    for (const int status : {FrameStatus::blank, FrameStatus::blank, FrameStatus::idle, 9})
        sim->sendFrameStatus(display, status);
    scheduler->runPending();
    EXPECT_EQ(log.count("host: capture frames now blank"), 1u);
    EXPECT_TRUE(log.contains("host: capture frames now status 9"));

    sim->sendFrameStatus(display, FrameStatus::stopped);
    scheduler->runPending();
    EXPECT_TRUE(log.contains("host: capture frames now stopped"));
    // The old stream is let go as soon as the status arrives, not when the new one starts 2 s
    // later.
    EXPECT_EQ(sim->runningCaptures(), 0u);
    scheduler->advance(2.01);
    EXPECT_TRUE(log.contains("host: starting the capture again (try 1)"));
    EXPECT_EQ(log.count("host: video capture started"), 2u);
    // The first retry worked, and only a failed one is reported as lost.
    EXPECT_EQ(lost, 0);
    streamer->stop();
}

TEST_F(ScreenStreamerTest, SendsTheDesktopsSoundWhileItIsAudible) {
    auto channel = std::make_shared<SoundChannel>();
    auto encoder = SoundEncoder::make(SessionCapture::soundSender(channel));
    ASSERT_TRUE(encoder);
    const auto streamer = make(std::move(encoder));
    ASSERT_TRUE(start(*streamer));
    EXPECT_TRUE(log.contains("host: video capture started (1280×720 @60fps), sound on"));
    // The extra millisecond takes in the buffer that falls due at 1 s.
    scheduler->advance(1.001);
    // 60 buffers of 800 frames: 48,000 frames, 50 packets of 960.
    EXPECT_EQ(channel->packets.size(), 50u);
    // The line is written before the first buffer is encoded, hence no packets and no loudness
    // yet.
    EXPECT_TRUE(
        log.contains("host: sound — 1 buffers captured (48000 Hz, 2 ch, interleaved false, 800 "
                     "frames), 0 packets sent, loudest 0.0000"));

    // A full or closed channel takes nothing.
    channel->buffered = 64'000;
    scheduler->advance(0.2);
    // 63'999 is the limit itself and still allowed, so from here it is the closed channel alone
    // that refuses packets.
    channel->buffered = 63'999;
    channel->open = false;
    scheduler->advance(0.2);
    EXPECT_EQ(channel->packets.size(), 50u);

    // Silence: five quiet packets, then nothing.
    channel->open = true;
    sim->setSilent(true);
    scheduler->advance(1);
    const auto afterSilence = channel->packets.size();
    // An upper bound, with one packet to spare beyond the five quiet ones.
    EXPECT_LE(afterSilence, 50u + 1 + 5);
    scheduler->advance(1);
    EXPECT_EQ(channel->packets.size(), afterSilence);
    streamer->stop();
}

// The simulated desktop's capture, saying whether it can capture sound now, keeping the
// configuration it was last asked for and counting the times its streams heard that a picture is
// wanted.
class WatchedCapture final : public CaptureService {
public:
    // Passes each call on to the real stream and counts only the words that a picture is wanted.
    // It refers to its owner without keeping it alive, so the service must outlive its streams.
    class Stream final : public CaptureStream {
    public:
        Stream(std::shared_ptr<CaptureStream> inner, WatchedCapture& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        std::optional<std::string> startCapture() override { return inner_->startCapture(); }
        void stopCapture() override { inner_->stopCapture(); }
        void pictureWanted() override {
            ++owner_.wanted;
            inner_->pictureWanted();
        }

    private:
        std::shared_ptr<CaptureStream> inner_;
        WatchedCapture& owner_;
    };

    explicit WatchedCapture(std::shared_ptr<CaptureService> inner) : inner_(std::move(inner)) {}
    bool recordingAllowed() const override { return inner_->recordingAllowed(); }
    // Answers from the test's own flag and does not ask the desktop.
    bool capturesSound() override { return sound; }
    std::variant<std::vector<ShareableDisplay>, std::string> shareableDisplays() override {
        return inner_->shareableDisplays();
    }
    std::variant<std::shared_ptr<CaptureStream>, std::string>
    makeStream(DisplayID display, const CaptureConfiguration& configuration,
               std::weak_ptr<CaptureOutput> output, CaptureQueue screenQueue,
               CaptureQueue soundQueue) override {
        // A copy, closures included, so a test can call pictureWanted after the stream has been
        // made.
        asked = configuration;
        auto made = inner_->makeStream(display, configuration, std::move(output),
                                       std::move(screenQueue), std::move(soundQueue));
        // Only a made stream is wrapped; an error goes back as it came.
        if (auto* stream = std::get_if<std::shared_ptr<CaptureStream>>(&made))
            return std::shared_ptr<CaptureStream>(
                std::make_shared<Stream>(std::move(*stream), *this));
        return made;
    }
    bool sound = true;
    CaptureConfiguration asked;
    int wanted = 0;

private:
    std::shared_ptr<CaptureService> inner_;
};

// Has a source and an open sound channel of its own, so whether a capture has sound depends on the
// desktop alone.
class SoundedPeer final : public test::FakeHostPeer {
public:
    std::shared_ptr<PeerVideoSource> videoSource() const override { return source; }
    std::shared_ptr<PeerDataChannel> soundChannel() const override { return channel; }
    std::shared_ptr<RecordingSource> source = std::make_shared<RecordingSource>();
    std::shared_ptr<SoundChannel> channel = std::make_shared<SoundChannel>();
};

TEST_F(ScreenStreamerTest, ASessionsCaptureHasSoundOnlyWhileTheDesktopCanCaptureIt) {
    HostEnvironment environment;
    environment.clock = scheduler->clock();
    environment.scheduler = scheduler;
    const auto service = std::make_shared<WatchedCapture>(sim);
    SessionCapture::bind(environment, service, SessionCapture::onMainThread(scheduler));
    SoundedPeer peer;
    // The binding is made once, before the flag changes, so the second round passes only if the
    // desktop is asked again for each capture.
    for (const bool sound : {false, true}) {
        service->sound = sound;
        log.clear();
        const auto capture = environment.screens.capture(peer, display);
        std::optional<bool> started;
        auto task = capture->start().then([&started](bool ok) { started = ok; });
        scheduler->runPending();
        ASSERT_EQ(started, true);
        EXPECT_TRUE(
            log.contains(std::string("host: video capture started (1280×720 @60fps), sound ") +
                         (sound ? "on" : "off")));
        capture->stop();
    }
}

// A source whose encoder is as busy as the test says.
class BusySource final : public PeerVideoSource {
public:
    // Frames are dropped, as the test looks only at the pacing.
    void deliver(std::shared_ptr<const VideoFrame>) override {}
    bool wantsFrame() const override { return !busy; }
    void onFrameTaken(std::function<void()> callback) override { taken = std::move(callback); }
    bool busy = false;
    std::function<void()> taken;
};

TEST_F(ScreenStreamerTest, TheCaptureTakesAPictureOnlyOnceTheEncoderTookTheLast) {
    const auto paced = std::make_shared<WatchedCapture>(sim);
    const auto busy = std::make_shared<BusySource>();
    // Built directly, since the fixture's own make would use the plain desktop and the recording
    // source.
    const auto streamer =
        ScreenStreamer::make(paced, busy, display, false, nullptr, scheduler->clock(), scheduler,
                             SessionCapture::onMainThread(scheduler));
    ASSERT_TRUE(start(*streamer));
    ASSERT_TRUE(paced->asked.pictureWanted);
    // The closure asks the source at each call, so the change of the flag shows at once.
    EXPECT_TRUE(paced->asked.pictureWanted());
    busy->busy = true;
    EXPECT_FALSE(paced->asked.pictureWanted());

    // The encoder's word that it took the waiting frame reaches the running stream.
    ASSERT_TRUE(busy->taken);
    // Called by hand in place of the encoder, which would call it on its own thread.
    busy->taken();
    EXPECT_EQ(paced->wanted, 1);
    streamer->stop();
    // The source still holds the callback after the stop, but it finds no stream to tell, so the
    // count stays at 1.
    busy->taken();
    EXPECT_EQ(paced->wanted, 1);
}

} // namespace
} // namespace orvanta
