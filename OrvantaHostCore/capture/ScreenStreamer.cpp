/*
 * Opens a capture stream for one display and turns its samples into time-stamped frames for the
 * peer's video source and sound buffers for the encoder. An attempt that fails, an error from the
 * capture or a frame status of stopped leads to a delayed new attempt, and this goes on until
 * stop. On the capture queue a picture passes the stopped check and the hold, is fed, and begins a
 * series of timed repeats that a newer picture ends. Shared state is read or changed in short
 * locked scopes, and the calls outward come after the scope closes. Stopping is final: nothing
 * here clears the stopped flag again.
 */
#include "OrvantaHostCore/capture/ScreenStreamer.h"

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/sound/SoundEncoder.h"
#include "OrvantaKit/media/Luminance.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "OrvantaVideo/frame/VideoFrame.h"

#include <cmath>
#include <cstdio>

namespace orvanta {
namespace {

// A status without a name here still gets a readable line: 9 becomes "status 9". Idle has no case
// because noteFrameStatus drops it first.
std::string statusName(int status) {
    switch (status) {
    case FrameStatus::complete:
        return "complete";
    case FrameStatus::blank:
        return "blank";
    case FrameStatus::suspended:
        return "suspended";
    case FrameStatus::started:
        return "started";
    case FrameStatus::stopped:
        return "stopped";
    default:
        return "status " + std::to_string(status);
    }
}

std::string fourDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

} // namespace

std::shared_ptr<ScreenStreamer>
ScreenStreamer::make(std::shared_ptr<CaptureService> service,
                     std::shared_ptr<PeerVideoSource> source, DisplayID displayID, bool showsCursor,
                     std::unique_ptr<SoundEncoder> sound, std::shared_ptr<Clock> clock,
                     std::shared_ptr<Scheduler> scheduler, Queues queues) {
    // The constructor is private, so make_shared could not call it. The shared pointer has to own
    // the object before any method runs: weak_from_this gives an empty pointer otherwise, and all
    // delayed work would be dropped.
    return std::shared_ptr<ScreenStreamer>(new ScreenStreamer(
        std::move(service), std::move(source), displayID, showsCursor, std::move(sound),
        std::move(clock), std::move(scheduler), std::move(queues)));
}

ScreenStreamer::ScreenStreamer(std::shared_ptr<CaptureService> service,
                               std::shared_ptr<PeerVideoSource> source, DisplayID displayID,
                               bool showsCursor, std::unique_ptr<SoundEncoder> sound,
                               std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler,
                               Queues queues)
    : service_(std::move(service)), source_(std::move(source)), displayID_(displayID),
      showsCursor_(showsCursor), clock_(std::move(clock)), scheduler_(std::move(scheduler)),
      queues_(std::move(queues)), sound_(std::move(sound)) {}

// No lock is needed, since no owner is left to race with. Delayed work that still waits finds its
// weak pointer empty and does nothing.
ScreenStreamer::~ScreenStreamer() {
    // A capture let go without a stop still lets its stream go.
    if (stream_)
        stream_->stopCapture();
}

// Nothing is awaited, so the answer is ready when the call returns. False is not the end: attempts
// go on every restartDelay until stop, and this first failure is told by the answer alone, not
// through onLost.
QCoro::Task<bool> ScreenStreamer::start() {
    const bool started = startStream();
    if (!started)
        scheduleRestart();
    co_return started;
}

// Also answers true when stop came while the stream was starting, so that neither caller plans
// another attempt.
bool ScreenStreamer::startStream() {
    const std::string number = std::to_string(displayID_);
    const auto failed = [&](const std::string& error) {
        Log::line("host: screen capture of display " + number + " failed: " + error);
        return false;
    };
    auto listed = service_->shareableDisplays();
    if (const auto* error = std::get_if<std::string>(&listed))
        return failed(*error);
    const auto& displays = std::get<std::vector<ShareableDisplay>>(listed);
    const ShareableDisplay* display = nullptr;
    // The first match wins, so an id of 0 takes the head of the list.
    for (const auto& candidate : displays)
        if (displayID_ == 0 || candidate.id == displayID_) {
            display = &candidate;
            break;
        }
    if (display == nullptr) {
        Log::line("host: no display to capture (display " + number + ")");
        return false;
    }

    CaptureConfiguration configuration;
    // The listed size times its scale gives pixels: 640×360 at a scale of 2 asks for 1280×720. The
    // cast drops any fraction.
    configuration.width = static_cast<int>(display->width * display->pointPixelScale);
    configuration.height = static_cast<int>(display->height * display->pointPixelScale);
    configuration.minimumFrameInterval = 1.0 / frameRate;
    configuration.queueDepth = queueDepth;
    configuration.showsCursor = showsCursor_;
    configuration.capturesAudio = sound_ != nullptr;
    configuration.sampleRate = 48000;
    configuration.channelCount = 2;
    configuration.excludesCurrentProcessAudio = true;
    // The stream and the callbacks get only a weak hold. This object owns the stream, so a strong
    // one could keep both alive for good.
    const auto weak = weak_from_this();
    if (source_) {
        // A source that is gone answers true, so a missing encoder never holds the capture back.
        // With no source at all the closure stays unset.
        configuration.pictureWanted = [source = std::weak_ptr<PeerVideoSource>(source_)] {
            const auto alive = source.lock();
            return alive == nullptr || alive->wantsFrame();
        };
        // The stream is looked up when the word comes, not now, so after a restart the word
        // reaches the stream then running. The local copy keeps that stream alive if stop drops it
        // at the same moment.
        source_->onFrameTaken([weak] {
            const auto self = weak.lock();
            if (self == nullptr)
                return;
            std::shared_ptr<CaptureStream> stream;
            {
                std::lock_guard lock(self->state_);
                stream = self->stream_;
            }
            if (stream)
                stream->pictureWanted();
        });
    }

    // Passes the id that was found, not displayID_, which may be 0.
    auto made =
        service_->makeStream(display->id, configuration, weak, queues_.capture, queues_.sound);
    if (const auto* error = std::get_if<std::string>(&made))
        return failed(*error);
    auto stream = std::get<std::shared_ptr<CaptureStream>>(std::move(made));
    if (const auto error = stream->startCapture())
        return failed(*error);

    // A stop during the start found stream_ empty and could not end this stream. Testing the flag
    // and storing the stream under one lock leaves no gap: either stop sees the stream, or this
    // sees the flag and ends it below.
    bool endedMeanwhile = false;
    {
        std::lock_guard lock(state_);
        endedMeanwhile = stopped_;
        if (!endedMeanwhile)
            stream_ = stream;
    }
    if (endedMeanwhile) {
        stream->stopCapture();
        Log::line("host: capture stopped as it started — the session had ended");
        return true;
    }
    Log::line("host: video capture started (" + std::to_string(configuration.width) + "×" +
              std::to_string(configuration.height) + " @60fps), sound " + (sound_ ? "on" : "off"));
    std::lock_guard lock(state_);
    // The count is of tries since the last success, so the next outage logs its try 1 again.
    restarts_ = 0;
    return true;
}

// A second call does no harm: it finds no stream and only repeats the clearing.
void ScreenStreamer::stop() {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(state_);
        stopped_ = true;
        hold_.clear();
        stream = std::move(stream_);
        stream_.reset();
    }
    if (stream)
        stream->stopCapture();
    // The still repeats belong to the capture queue, so they are forgotten there. Until that runs,
    // the stopped flag already keeps waiting repeats from feeding.
    queues_.capture([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->still_.forget();
    });
}

// Holding takes effect at once, under the lock. Lifting goes through the capture queue because it
// feeds a picture, and feeding must not overlap with samples or repeats. Until the queue gets to
// it, holding() still answers true.
void ScreenStreamer::setHeld(bool held) {
    if (held) {
        std::lock_guard lock(state_);
        hold_.setOn(true);
        return;
    }
    queues_.capture([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->releaseHold();
    });
}

bool ScreenStreamer::holding() const {
    std::lock_guard lock(state_);
    return hold_.isOn();
}

// The error text comes from outside, so it passes through logSafe before it is logged. After a
// stop of our own, scheduleRestart returns without doing anything.
void ScreenStreamer::stoppedWithError(const std::string& error) {
    Log::line("host: macOS stopped the capture (" + WireLimits::logSafe(error) + ")");
    scheduleRestart();
}

void ScreenStreamer::scheduleRestart() {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(state_);
        // One failure may be reported twice, as a status and as an error. The first report sets
        // restarting_, and later ones return here until the attempt is over, so only one timer
        // runs.
        if (stopped_ || restarting_)
            return;
        restarting_ = true;
        ++restarts_;
        stream = std::move(stream_);
        stream_.reset();
    }
    if (stream)
        stream->stopCapture();
    // Timers are made on the main thread; this may run on the capture queue.
    scheduler_->post([weak = weak_from_this(), scheduler = scheduler_] {
        scheduler->after(restartDelay, [weak] {
            if (const auto self = weak.lock())
                self->restartAttempt();
        });
    });
}

void ScreenStreamer::restartAttempt() {
    std::int64_t attempt = 0;
    {
        std::lock_guard lock(state_);
        if (stopped_) {
            restarting_ = false;
            return;
        }
        attempt = restarts_;
    }
    // Logs tries 1, 30, 60 and so on: at one try every 2 s, about a line a minute.
    if (attempt == 1 || attempt % restartsPerLine == 0)
        Log::line("host: starting the capture again (try " + std::to_string(attempt) + ")");
    const bool started = startStream();
    bool stopped = false;
    {
        std::lock_guard lock(state_);
        // Cleared before scheduleRestart below, which would return at once while the flag is set
        // and so end the retries.
        restarting_ = false;
        stopped = stopped_;
    }
    if (started || stopped)
        return;
    // Called after each failed retry, not just once. No lock is held, so the handler may call
    // stop; the scheduleRestart that follows then sees the flag and plans nothing.
    if (onLost)
        onLost();
    scheduleRestart();
}

void ScreenStreamer::screenSample(const ScreenSample& sample) {
    if (!sample.valid)
        return;
    // Comes before the picture check, because a sample without a picture can still carry a status,
    // such as stopped.
    noteFrameStatus(sample.status);
    if (!sample.picture)
        return;
    {
        std::lock_guard lock(state_);
        if (stopped_)
            return;
        // While held, the picture is kept in place of the one before and is neither fed nor
        // repeated until the release.
        if (!hold_.offer(sample.picture))
            return;
    }
    feed(sample.picture);
    scheduleStillRepeats(sample.picture);
}

void ScreenStreamer::noteFrameStatus(std::optional<int> status) {
    // Idle is skipped without being stored, so complete, idle, complete gives one line, not two.
    if (!status || *status == FrameStatus::idle || status == lastStatus_)
        return;
    lastStatus_ = status;
    Log::line("host: capture frames now " + statusName(*status));
    if (*status == FrameStatus::stopped)
        scheduleRestart();
}

void ScreenStreamer::feed(const Picture& picture) {
    auto stamp = static_cast<std::int64_t>(std::llround(clock_->uptime() * 1e9));
    // Two frames can meet the same clock reading, and stamps must rise. With the clock at 1 s
    // twice, the first gets 1'000'000'000 and the second 1'016'666'667.
    if (lastTimestampNs_ >= stamp)
        stamp = lastTimestampNs_ + frameStepNs;
    lastTimestampNs_ = stamp;
    if (source_) {
        // The picture's memory stays the capture's: the frame only keeps it alive.
        auto storage = std::const_pointer_cast<CapturedPicture>(picture);
        source_->deliver(std::make_shared<VideoFrame>(
            picture->width, picture->height,
            VideoFrame::Plane{const_cast<std::uint8_t*>(picture->luma), picture->lumaStride},
            VideoFrame::Plane{const_cast<std::uint8_t*>(picture->chroma), picture->chromaStride},
            stamp, std::shared_ptr<void>(std::move(storage)), picture->matrix));
    }
    ++frameCount_;
    // Frames 1, 120, 240 and so on are logged, repeats counted too. The luminance is worked out
    // only for these, not for every frame.
    if (frameCount_ != 1 && frameCount_ % framesPerLine != 0)
        return;
    const double luminance = Luminance::mean(Luminance::PixelView{
        Luminance::PixelView::Format::yuv420VideoRange, picture->luma, picture->width,
        picture->height, static_cast<std::size_t>(picture->lumaStride)});
    Log::line("host: " + std::to_string(frameCount_) + " frames fed (" +
              std::to_string(picture->width) + "×" + std::to_string(picture->height) +
              "), capture luminance " + fourDecimals(luminance));
}

// The token ties the delayed steps to this picture. Once a newer one is remembered, the steps of
// the old series find their token out of date and feed nothing.
void ScreenStreamer::scheduleStillRepeats(const Picture& picture) {
    const std::int64_t token = still_.remember(picture);
    for (const double delay : StillRepeat<Picture>::delays)
        onQueueAfter(delay, [token](ScreenStreamer& self) { self.quickRepeat(token); });
    onQueueAfter(StillRepeat<Picture>::every,
                 [token](ScreenStreamer& self) { self.slowRepeat(token); });
}

void ScreenStreamer::quickRepeat(std::int64_t token) {
    const auto picture = still_.frameFor(token);
    if (!picture || !*picture)
        return;
    {
        std::lock_guard lock(state_);
        if (stopped_ || hold_.isOn())
            return;
    }
    // Fed without being remembered again, so a repeat never begins a series of its own.
    feed(*picture);
}

void ScreenStreamer::slowRepeat(std::int64_t token) {
    bool held = false;
    {
        std::lock_guard lock(state_);
        if (stopped_)
            return;
        held = hold_.isOn();
    }
    const auto each = still_.decide(token, held);
    // An answer that is neither End nor Send feeds nothing but still plans the next step, so the
    // series can outlast a hold. End breaks the chain, since each step plans the one after it.
    if (std::holds_alternative<StillRepeat<Picture>::End>(each))
        return;
    if (const auto* send = std::get_if<StillRepeat<Picture>::Send>(&each))
        feed(send->frame);
    onQueueAfter(StillRepeat<Picture>::every,
                 [token](ScreenStreamer& self) { self.slowRepeat(token); });
}

void ScreenStreamer::releaseHold() {
    std::optional<Picture> picture;
    {
        std::lock_guard lock(state_);
        picture = hold_.release();
        if (stopped_)
            return;
    }
    // Empty when no picture came during the hold. The series of the last fed picture then simply
    // carries on.
    if (!picture || !*picture)
        return;
    feed(*picture);
    scheduleStillRepeats(*picture);
}

void ScreenStreamer::onQueueAfter(double seconds, std::function<void(ScreenStreamer&)> work) {
    // The posted work holds its scheduler weakly: held strongly, a scheduler dropped with the work
    // still queued would own itself and never be freed.
    scheduler_->post([weak = weak_from_this(), weakScheduler = std::weak_ptr(scheduler_),
                      queue = queues_.capture, seconds, work = std::move(work)] {
        const auto scheduler = weakScheduler.lock();
        if (!scheduler)
            return;
        // Takes two hops: timers are made on the main thread, and the work then moves to the
        // capture queue, where the repeat state may be touched. The delay counts from the first
        // hop, not from the call.
        scheduler->after(seconds, [weak, queue, work] {
            queue([weak, work] {
                if (const auto self = weak.lock())
                    work(*self);
            });
        });
    });
}

void ScreenStreamer::soundSample(const SoundSample& sample) {
    if (!sound_ || !sample.valid || !sample.described)
        return;
    {
        std::lock_guard lock(state_);
        if (stopped_)
            return;
    }
    ++soundBuffers_;
    // Written before this buffer is encoded, so the line for the first one reports 0 packets sent.
    // The loudest value covers the time since the line before, as it is reset here.
    if (soundBuffers_ == 1 || soundBuffers_ % soundBuffersPerLine == 0) {
        Log::line("host: sound — " + std::to_string(soundBuffers_) + " buffers captured (" +
                  std::to_string(static_cast<long long>(sample.sampleRate)) + " Hz, " +
                  std::to_string(sample.channels) + " ch, interleaved " +
                  (sample.interleaved ? "true" : "false") + ", " + std::to_string(sample.frames) +
                  " frames), " + std::to_string(sound_->sent()) + " packets sent, loudest " +
                  fourDecimals(sound_->loudest()));
        sound_->resetLoudest();
    }
    SoundBuffer buffer;
    buffer.format = PcmFormat{sample.sampleRate, sample.channels,
                              sample.samples == SoundSample::Samples::float32 ? SampleType::float32
                                                                              : SampleType::int16,
                              sample.interleaved};
    buffer.planes = sample.planes;
    buffer.frames = sample.frames;
    sound_->encode(buffer);
}

} // namespace orvanta
