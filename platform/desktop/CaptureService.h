#pragma once

#include "OrvantaKit/media/ColourMatrix.h"
#include "OrvantaKit/support/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

// One captured picture in NV12 (a full-size luma plane, then one plane of interleaved Cb and Cr
// at half the size each way), limited range, converted with `matrix`, in memory the capture
// lends: it goes back to the capture's pool only when the last reference drops. Never changed
// once delivered. Any thread.
struct CapturedPicture {
    int width = 0;
    int height = 0;
    const std::uint8_t* luma = nullptr;
    int lumaStride = 0;
    const std::uint8_t* chroma = nullptr;
    int chromaStride = 0;
    ColourMatrix matrix = ColourMatrix::bt709;
};

// The status a capture gives each screen sample.
namespace FrameStatus {
inline constexpr int complete = 0;
inline constexpr int idle = 1;
inline constexpr int blank = 2;
inline constexpr int suspended = 3;
inline constexpr int started = 4;
inline constexpr int stopped = 5;
} // namespace FrameStatus

// One screen sample: a status, and a picture when the screen changed.
struct ScreenSample {
    bool valid = true;
    // None when the sample carries no status.
    std::optional<int> status;
    std::shared_ptr<const CapturedPicture> picture;
};

// One buffer of the desktop's sound, lent like a picture: `storage` keeps the samples alive.
struct SoundSample {
    enum class Samples { float32, int16 };

    bool valid = true;
    // False when the sample does not say how its sound is laid out.
    bool described = true;
    double sampleRate = 0;
    std::size_t channels = 0;
    Samples samples = Samples::float32;
    bool interleaved = false;
    std::size_t frames = 0;
    // One pointer per channel, or one in all when interleaved.
    std::vector<const void*> planes;
    std::shared_ptr<const void> storage;
};

// How a capture stream is asked to capture.
struct CaptureConfiguration {
    // Pixels.
    int width = 0;
    int height = 0;
    double minimumFrameInterval = 1.0 / 60;
    // Pictures the stream may have out at once; when all are held, new ones are dropped.
    int queueDepth = 6;
    bool showsCursor = false;
    bool capturesAudio = false;
    double sampleRate = 48000;
    int channelCount = 2;
    bool excludesCurrentProcessAudio = true;
    // Whether the pictures' consumer has none waiting (none: never). With it, a stream that
    // honours it takes no picture while this says no, nor after handing one over until the
    // consumer calls the stream's `pictureWanted()` (or a second passed). Called on the stream's
    // own thread.
    std::function<bool()> pictureWanted;
};

// A display the capture can see, in points, with its pixels per point.
struct ShareableDisplay {
    DisplayID id = 0;
    double width = 0;
    double height = 0;
    double pointPixelScale = 1;
};

// What a stream tells its owner: screen samples on the screen queue, sound on the sound queue,
// and that it stopped by itself (from any thread).
class CaptureOutput {
public:
    virtual ~CaptureOutput() = default;
    virtual void screenSample(const ScreenSample& sample) = 0;
    virtual void soundSample(const SoundSample& sample) = 0;
    virtual void stoppedWithError(const std::string& error) = 0;
};

// Runs work in order on one of the owner's queues.
using CaptureQueue = std::function<void(std::function<void()>)>;

// One running capture of one display.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Starts delivering; the error's text when it cannot.
    virtual std::optional<std::string> startCapture() = 0;
    // Stops delivering; safe to call more than once.
    virtual void stopCapture() = 0;
    // The consumer took the last picture: a change held back meanwhile is captured now. Any
    // thread, also while the stream is stopped. No default: a stream that wraps another and
    // forgot to pass it on would leave the inner one waiting out its fallback for each picture.
    virtual void pictureWanted() = 0;
};

// The desktop's screen and sound capture. A desktop back end implements it (the simulated
// desktop now, a real display server's later). Main thread.
class CaptureService {
public:
    virtual ~CaptureService() = default;

    // Whether the user lets this program record the screen.
    virtual bool recordingAllowed() const = 0;
    // Whether a stream asked for sound can deliver it now; without it the capture is made
    // without sound.
    virtual bool capturesSound() { return true; }
    // The displays that can be captured, in the service's order; the error's text when the
    // content cannot be listed.
    virtual std::variant<std::vector<ShareableDisplay>, std::string> shareableDisplays() = 0;
    // A stream of that display, unstarted; the error's text when it cannot be made. The stream
    // holds its output weakly and delivers on the queues given.
    virtual std::variant<std::shared_ptr<CaptureStream>, std::string>
    makeStream(DisplayID display, const CaptureConfiguration& configuration,
               std::weak_ptr<CaptureOutput> output, CaptureQueue screenQueue,
               CaptureQueue soundQueue) = 0;
};

} // namespace orvanta
