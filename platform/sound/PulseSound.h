#pragma once

#include "platform/desktop/CaptureService.h"

#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// The desktop's sound as the sound server plays it: the monitor of its default output, recorded
// through the PulseAudio protocol (which PipeWire serves as well). The server is the one
// PULSE_SERVER names, else the user's own.
namespace PulseSound {

// Whether a sound server answers within `seconds`. Never starts one.
bool serverAnswers(double seconds = 2);

// The monitor's sound, as 32-bit float samples at this rate and channel count, one plane per
// channel, delivered buffer by buffer (about 10 ms each) on `queue` to `output`, held weakly.
// Stops and lets go of the server when released.
class Recorder {
public:
    Recorder(double sampleRate, int channels, std::weak_ptr<CaptureOutput> output,
             CaptureQueue queue);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The error's text when the recording cannot start.
    std::optional<std::string> start();
    // Safe to call more than once.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace PulseSound

// A capture whose pictures come from another capture service and whose sound comes from the sound
// server: a stream asked for sound records the monitor beside the picture. Sound that cannot be
// recorded never stops the picture. Main thread.
class PulseSoundCapture final : public CaptureService {
public:
    explicit PulseSoundCapture(std::shared_ptr<CaptureService> pictures);

    bool recordingAllowed() const override;
    bool capturesSound() override;
    std::variant<std::vector<ShareableDisplay>, std::string> shareableDisplays() override;
    std::variant<std::shared_ptr<CaptureStream>, std::string>
    makeStream(DisplayID display, const CaptureConfiguration& configuration,
               std::weak_ptr<CaptureOutput> output, CaptureQueue screenQueue,
               CaptureQueue soundQueue) override;

private:
    std::shared_ptr<CaptureService> pictures_;
};

} // namespace orvanta
