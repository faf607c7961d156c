// The simulated desktop's screen and sound capture: each running stream draws its display's
// picture and plays the desktop's tone on the binder's timer.

#include "platform/sim/SimDesktop.h"

#include "OrvantaKit/media/FrameMark.h"
#include "platform/desktop/PicturePool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace orvanta {
namespace {

// The sim's pictures come this often at most, like a 60 Hz display.
constexpr double frameInterval = 1.0 / 60;
// The tone: loud enough to be heard, well below clipping.
constexpr double toneHertz = 440;
constexpr float toneLevel = 0.25f;
// Used when a start is refused, when displays are listed and when running streams are stopped, so
// the owner reads the same reason in each case.
constexpr const char* recordingOffError = "the user declined screen recording";
constexpr const char* displayGoneError = "the display is no longer available";

// A desktop-like picture that costs little to draw and to encode: still bands of grey and colour
// with one box sliding across them, and the frame's mark on top. Most of it stays the same from
// one picture to the next, as a desktop's does.
void drawPicture(CapturedPicture& picture, std::uint32_t counter, std::uint64_t micros) {
    // The picture's planes are const for those who receive it. Writing is sound here because the
    // buffer has just been taken from the pool and has not been delivered yet.
    auto* luma = const_cast<std::uint8_t*>(picture.luma);
    auto* chroma = const_cast<std::uint8_t*>(picture.chroma);
    // A sixth of the shorter side, at least 16, rounded down to an even number: 1920 by 1080 gives
    // 180, and 480 by 270 gives 44 from 45.
    const int box = std::max(16, std::min(picture.width, picture.height) / 6) & ~1;
    // The spans are used as divisors below, so they are kept at 1 or more even for a picture
    // smaller than the box.
    const int spanX = std::max(1, picture.width - box);
    const int spanY = std::max(1, picture.height - box - FrameMark::blockSide * 2);
    // The place depends on the counter alone. At a width of 1920 the span is 1740, so picture 300
    // puts the box at 1800 % 1740 = 60, having started again from the left.
    const int boxX = static_cast<int>(counter * 6 % static_cast<std::uint32_t>(spanX)) & ~1;
    // The box starts two block heights down, which keeps it clear of the mark at the top.
    const int boxY = (FrameMark::blockSide * 2 +
                      static_cast<int>(counter * 3 % static_cast<std::uint32_t>(spanY))) &
                     ~1;
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* row = luma + static_cast<std::ptrdiff_t>(y) * picture.lumaStride;
        // Bands 64 rows high step through 48, 80, 112, 144 and 176, then repeat after 320 rows.
        std::memset(row, 48 + (y / 64 % 5) * 32, static_cast<std::size_t>(picture.width));
        if (y >= boxY && y < boxY + box)
            std::memset(row + boxX, 200,
                        static_cast<std::size_t>(std::min(box, picture.width - boxX)));
    }
    // Rounded up, so the last column and row of an odd-sized picture have colour too.
    const int chromaWidth = (picture.width + 1) / 2;
    const int chromaHeight = (picture.height + 1) / 2;
    const int markRows = FrameMark::blockSide / 2;
    for (int y = 0; y < chromaHeight; ++y) {
        std::uint8_t* row = chroma + static_cast<std::ptrdiff_t>(y) * picture.chromaStride;
        // Three tints, 112, 128 and 144, in bands of 32 chroma rows, which cover 64 rows of the
        // picture like the grey bands.
        const auto tint = static_cast<std::uint8_t>(112 + y / 32 % 3 * 16);
        for (int x = 0; x < chromaWidth; ++x) {
            // The mark's blocks are pure black and white: no colour under them.
            const bool neutral = y < markRows && x < FrameMark::fullWidth / 2;
            // The two colour values lie side by side, and the second mirrors the first around 128:
            // 112 goes with 144. With both at 128 there is no colour.
            row[2 * x] = neutral ? 128 : tint;
            row[2 * x + 1] = neutral ? 128 : static_cast<std::uint8_t>(256 - tint);
        }
    }
    // Drawn last, or the bands would cover it.
    FrameMark::draw(luma, picture.lumaStride, picture.width, picture.height,
                    FrameMark::Mark{counter, micros});
}

} // namespace

// One running capture of one display of the simulated desktop. Its ticks run on the main thread;
// it delivers on its owner's queues.
class SimStream final : public CaptureStream, public std::enable_shared_from_this<SimStream> {
public:
    // Checks nothing about the display or the permission; that waits for startCapture. The pool
    // holds at least one picture even if the configured depth is zero.
    SimStream(std::weak_ptr<SimDesktop> desktop, DisplayID display, CaptureConfiguration config,
              std::weak_ptr<CaptureOutput> output, CaptureQueue screen, CaptureQueue sound)
        : desktop_(std::move(desktop)), display_(display), config_(config),
          output_(std::move(output)), screen_(std::move(screen)), sound_(std::move(sound)),
          pool_(std::make_shared<PicturePool>(config.width, config.height,
                                              std::max(1, config.queueDepth))) {}

    // Returns nothing on success and the reason on failure. Starting a stream that is already
    // running succeeds without scheduling another tick.
    std::optional<std::string> startCapture() override {
        const auto desktop = desktop_.lock();
        if (!desktop)
            return std::string(displayGoneError);
        std::lock_guard lock(desktop->mutex_);
        if (running_)
            return std::nullopt;
        auto& script = desktop->state_.capture;
        if (!script.screenRecording)
            return std::string(recordingOffError);
        // Counts the scripted failures down, one for each start that gets this far. A start
        // refused for lack of permission does not use one up.
        if (script.failStarts > 0) {
            --script.failStarts;
            return std::string("the stream failed to start");
        }
        const auto* display = desktop->findDisplay(display_);
        if (display == nullptr || !display->online)
            return std::string(displayGoneError);
        running_ = true;
        // Makes the first tick draw a picture even on a still display, so a restarted stream does
        // not begin with idle samples.
        drewStill_ = false;
        // The desktop holds streams weakly, so those that have been destroyed are cleared out here
        // before a new one is added.
        std::erase_if(desktop->streams_,
                      [](const std::weak_ptr<SimStream>& weak) { return weak.expired(); });
        desktop->streams_.push_back(weak_from_this());
        scheduleTick(*desktop);
        return std::nullopt;
    }

    // Only clears the flag: a tick that finds it cleared ends without scheduling another. The
    // owner gets no callback for a stop it asked for itself, unlike in stopWithError. Without a
    // desktop there is no lock left to take.
    void stopCapture() override {
        const auto desktop = desktop_.lock();
        if (!desktop) {
            running_ = false;
            return;
        }
        std::lock_guard lock(desktop->mutex_);
        running_ = false;
    }

    // Its ticks draw at the frame interval whatever the consumer has waiting: nothing is held
    // back that a wake would release.
    void pictureWanted() override {}

    // Called with the desktop's lock held.
    bool running() const { return running_; }
    DisplayID display() const { return display_; }

    // The stream stops; its owner hears why on its screen queue, as a capture's own thread
    // would tell it. Called with the desktop's lock held.
    void stopWithError(const std::string& error) {
        // A stream that has already stopped reports nothing, so the owner hears one reason for
        // each run.
        if (!running_)
            return;
        running_ = false;
        screen_([output = output_, error] {
            if (const auto owner = output.lock())
                owner->stoppedWithError(error);
        });
    }

    void deliverStatus(int status) { deliverScreen(ScreenSample{true, status, nullptr}); }

private:
    // Arranges one tick, and each tick arranges the next. The weak reference lets a stream that
    // its owner has dropped disappear between ticks.
    void scheduleTick(SimDesktop& desktop) {
        desktop.later(frameInterval, [weak = weak_from_this()](SimDesktop& desktop) {
            if (const auto self = weak.lock())
                self->tick(desktop);
        });
    }

    // Decides under the lock what to deliver, then draws and delivers without it. A vanished
    // display ends the stream here, and the owner is told.
    void tick(SimDesktop& desktop) {
        bool draw = false;
        bool silent = false;
        double now = 0;
        {
            std::lock_guard lock(desktop.mutex_);
            if (!running_)
                return;
            const auto* display = desktop.findDisplay(display_);
            if (display == nullptr || !display->online) {
                stopWithError(displayGoneError);
                return;
            }
            // On a still display the first tick draws and sets drewStill_, and the following ones
            // send idle samples. Once the display is no longer still, each tick asks for a drawing
            // again.
            draw = !display->still || !drewStill_;
            drewStill_ = display->still;
            silent = desktop.state_.capture.silent;
            now = desktop.timing_ ? desktop.timing_->now() : 0;
            scheduleTick(desktop);
        }
        // Drawing happens outside the desktop's lock: readers of the desktop never wait on it.
        if (!draw) {
            deliverScreen(ScreenSample{true, FrameStatus::idle, nullptr});
        } else if (auto buffer = pool_->take()) {
            // The counter advances only for pictures actually drawn, so idle ticks and ticks that
            // find the pool empty leave no gap in it. The time goes from seconds to microseconds:
            // 1.5 becomes 1500000.
            drawPicture(buffer->picture, ++counter_,
                        static_cast<std::uint64_t>(std::llround(now * 1e6)));
            // Points at the picture but shares ownership of the whole buffer, so the pixels stay
            // valid until the last receiver lets go.
            std::shared_ptr<const CapturedPicture> picture(buffer, &buffer->picture);
            deliverScreen(ScreenSample{true, FrameStatus::complete, std::move(picture)});
        }
        // Sound goes out on each tick that gets this far, whether or not there was a picture to
        // send.
        if (config_.capturesAudio)
            deliverSound(silent);
    }

    // The sample travels with the queued work, and the owner is looked up only when that work
    // runs, so an owner gone by then is simply skipped.
    void deliverScreen(ScreenSample sample) {
        screen_([output = output_, sample = std::move(sample)] {
            if (const auto owner = output.lock())
                owner->screenSample(sample);
        });
    }

    // One tick's worth of the tone (or of silence), one plane per channel.
    void deliverSound(bool silent) {
        // At 48000 samples a second this is 800 frames for each tick, at 44100 it is 735.
        const auto frames =
            static_cast<std::size_t>(std::lround(config_.sampleRate * frameInterval));
        const auto channels = static_cast<std::size_t>(std::max(1, config_.channelCount));
        auto samples = std::make_shared<std::vector<float>>(frames * channels, 0.0f);
        for (std::size_t i = 0; i < frames; ++i) {
            // The phase continues from the frames already sent, so the wave has no jump, heard as
            // a click, where two ticks meet.
            const float value =
                silent
                    ? 0.0f
                    : toneLevel * static_cast<float>(std::sin(
                                      2 * std::numbers::pi * toneHertz *
                                      static_cast<double>(soundFrames_ + i) / config_.sampleRate));
            for (std::size_t channel = 0; channel < channels; ++channel)
                (*samples)[channel * frames + i] = value;
        }
        // Counts silent frames too, so the tone comes back at the phase it would have had.
        soundFrames_ += frames;
        SoundSample sample;
        sample.sampleRate = config_.sampleRate;
        sample.channels = channels;
        sample.frames = frames;
        // The planes lie one after another in a single buffer: with 800 frames, channel 1 starts
        // at sample 800. These are bare pointers, so the sample also carries the buffer in storage
        // to keep them valid.
        for (std::size_t channel = 0; channel < channels; ++channel)
            sample.planes.push_back(samples->data() + channel * frames);
        sample.storage = samples;
        sound_([output = output_, sample = std::move(sample)] {
            if (const auto owner = output.lock())
                owner->soundSample(sample);
        });
    }

    std::weak_ptr<SimDesktop> desktop_;
    const DisplayID display_;
    const CaptureConfiguration config_;
    std::weak_ptr<CaptureOutput> output_;
    CaptureQueue screen_;
    CaptureQueue sound_;
    std::shared_ptr<PicturePool> pool_;
    // Guarded by the desktop's lock.
    bool running_ = false;
    bool drewStill_ = false;
    // Main thread (the ticks).
    std::uint32_t counter_ = 0;
    std::uint64_t soundFrames_ = 0;
};

bool SimDesktop::recordingAllowed() const {
    std::lock_guard lock(mutex_);
    return state_.capture.screenRecording;
}

// Gives the list of displays, or the reason as text when recording is not allowed. An empty list
// is a valid answer and not an error.
std::variant<std::vector<ShareableDisplay>, std::string> SimDesktop::shareableDisplays() {
    std::lock_guard lock(mutex_);
    if (!state_.capture.screenRecording)
        return std::string(recordingOffError);
    std::vector<ShareableDisplay> shareable;
    for (const auto& display : state_.displays) {
        // The width must be above zero because it is the divisor for the scale below: 3840 pixels
        // over a width of 1920 give 2.
        if (!display.online || !display.capturable || !(display.bounds.size.width > 0))
            continue;
        shareable.push_back(ShareableDisplay{display.id, display.bounds.size.width,
                                             display.bounds.size.height,
                                             display.pixelWidth / display.bounds.size.width});
    }
    return shareable;
}

// Refuses only an empty size. Permission and the display are checked at startCapture, so a stream
// can be made for a display that has yet to come online.
std::variant<std::shared_ptr<CaptureStream>, std::string>
SimDesktop::makeStream(DisplayID display, const CaptureConfiguration& configuration,
                       std::weak_ptr<CaptureOutput> output, CaptureQueue screenQueue,
                       CaptureQueue soundQueue) {
    if (configuration.width <= 0 || configuration.height <= 0)
        return std::string("the stream's size is empty");
    return std::shared_ptr<CaptureStream>(
        std::make_shared<SimStream>(weak_from_this(), display, configuration, std::move(output),
                                    std::move(screenQueue), std::move(soundQueue)));
}

// Taking the permission away stops the running streams at once with the same reason a refused
// start gives. Giving it back restarts none of them; their owners have to do that.
void SimDesktop::setScreenRecording(bool allowed) {
    std::lock_guard lock(mutex_);
    state_.capture.screenRecording = allowed;
    if (allowed)
        return;
    for (const auto& weak : streams_)
        if (const auto stream = weak.lock())
            stream->stopWithError(recordingOffError);
}

void SimDesktop::failCaptureStarts(int count) {
    std::lock_guard lock(mutex_);
    state_.capture.failStarts = count;
}

void SimDesktop::setStill(DisplayID id, bool still) {
    std::lock_guard lock(mutex_);
    if (auto* display = findDisplay(id))
        display->still = still;
}

// Affects only what shareableDisplays lists; a stream that is already running goes on.
void SimDesktop::setCapturable(DisplayID id, bool capturable) {
    std::lock_guard lock(mutex_);
    if (auto* display = findDisplay(id))
        display->capturable = capturable;
}

void SimDesktop::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    state_.capture.silent = silent;
}

// Puts a status without a picture into the running streams of one display, in between their
// regular ticks. The flag and the ticks are left as they are.
void SimDesktop::sendFrameStatus(DisplayID id, int status) {
    std::lock_guard lock(mutex_);
    for (const auto& weak : streams_)
        if (const auto stream = weak.lock(); stream && stream->running() && stream->display() == id)
            stream->deliverStatus(status);
}

void SimDesktop::stopCaptures(const std::string& error) {
    std::lock_guard lock(mutex_);
    for (const auto& weak : streams_)
        if (const auto stream = weak.lock())
            stream->stopWithError(error);
}

// The list may still hold streams that have stopped or been destroyed, so its size would count too
// many.
std::size_t SimDesktop::runningCaptures() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const std::weak_ptr<SimStream>& weak) {
            const auto stream = weak.lock();
            return stream && stream->running();
        }));
}

} // namespace orvanta
