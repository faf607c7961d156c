#pragma once

#include "OrvantaHostCore/capture/ScreenCapture.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/media/FrameHold.h"
#include "OrvantaKit/media/StillRepeat.h"
#include "OrvantaKit/support/Geometry.h"
#include "platform/desktop/CaptureService.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvanta {

class PeerVideoSource;
class SoundEncoder;

// Captures one display into the session peer's video source and, with a sound encoder, the
// desktop's sound into Opus packets. It keeps the frames' time stamps rising, feeds the last
// frame again while the screen is still, keeps only the newest frame while the picture is held,
// and starts the capture again by itself every 2 s when it stops or cannot start. The capture
// takes a picture only once the source's encoder has taken the last one.
//
// Threads: start, stop, the hold switch and restarts on the main thread; screen samples, feeding,
// still repeats and the hold's release on the capture queue; sound on the sound queue; the
// source's word that it took a frame on its encoder thread. `state_`
// guards the stream, the stopped flag, the hold and the restart count, and is never held while
// calling the capture service, the video source, the sound encoder, `onLost` or the log. Every
// delay goes through the scheduler, so tests run it on virtual time. Held by shared pointer;
// delayed work holds it weakly.
class ScreenStreamer final : public ScreenCapture,
                             public CaptureOutput,
                             public std::enable_shared_from_this<ScreenStreamer> {
public:
    struct Queues {
        CaptureQueue capture;
        CaptureQueue sound;
    };

    // Between two attempts to start again: long enough for a display to come back, short enough
    // that a device hardly notices.
    static constexpr double restartDelay = 2.0;
    // One 60th of a second: the least step between two frames' time stamps.
    static constexpr std::int64_t frameStepNs = 16'666'667;
    static constexpr double frameRate = 60;
    // Pictures the capture may have out at once.
    static constexpr int queueDepth = 6;
    // Log lines are rationed: two a few seconds apart at 60 frames a second.
    static constexpr std::int64_t framesPerLine = 120;
    static constexpr std::int64_t soundBuffersPerLine = 1000;
    static constexpr std::int64_t restartsPerLine = 30;

    // `source` may be null (a peer without video); without `sound` the capture is silent.
    // `displayID` 0 captures the first display the service lists.
    static std::shared_ptr<ScreenStreamer>
    make(std::shared_ptr<CaptureService> service, std::shared_ptr<PeerVideoSource> source,
         DisplayID displayID, bool showsCursor, std::unique_ptr<SoundEncoder> sound,
         std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler, Queues queues);
    ~ScreenStreamer() override;

    QCoro::Task<bool> start() override;
    void stop() override;
    void setHeld(bool held) override;
    bool holding() const;

    // CaptureOutput.
    void screenSample(const ScreenSample& sample) override;
    void soundSample(const SoundSample& sample) override;
    void stoppedWithError(const std::string& error) override;

private:
    using Picture = std::shared_ptr<const CapturedPicture>;

    ScreenStreamer(std::shared_ptr<CaptureService> service, std::shared_ptr<PeerVideoSource> source,
                   DisplayID displayID, bool showsCursor, std::unique_ptr<SoundEncoder> sound,
                   std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler,
                   Queues queues);

    // One attempt; main thread.
    bool startStream();
    // Any thread.
    void scheduleRestart();
    void restartAttempt();
    // Capture queue.
    void noteFrameStatus(std::optional<int> status);
    void feed(const Picture& picture);
    void scheduleStillRepeats(const Picture& picture);
    void quickRepeat(std::int64_t token);
    void slowRepeat(std::int64_t token);
    void releaseHold();
    // Runs the work on the capture queue after `seconds`; any thread.
    void onQueueAfter(double seconds, std::function<void(ScreenStreamer&)> work);

    const std::shared_ptr<CaptureService> service_;
    const std::shared_ptr<PeerVideoSource> source_;
    const DisplayID displayID_;
    const bool showsCursor_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<Scheduler> scheduler_;
    const Queues queues_;

    mutable std::mutex state_;
    std::shared_ptr<CaptureStream> stream_;
    bool stopped_ = false;
    FrameHold<Picture> hold_;
    bool restarting_ = false;
    std::int64_t restarts_ = 0;

    // The capture queue's.
    StillRepeat<Picture> still_;
    std::optional<int> lastStatus_;
    std::int64_t frameCount_ = 0;
    std::int64_t lastTimestampNs_ = 0;

    // The sound queue's.
    std::unique_ptr<SoundEncoder> sound_;
    std::int64_t soundBuffers_ = 0;
};

} // namespace orvanta
