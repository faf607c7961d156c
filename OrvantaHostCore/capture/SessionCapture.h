#pragma once

#include "OrvantaHostCore/capture/ScreenStreamer.h"
#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/sound/SoundEncoder.h"

#include <memory>

namespace orvanta {

class PeerDataChannel;
class SerialQueue;

// The environment's capture closure: one capture per picture, of a display into the session
// peer's video source, with sound when the peer has a "sound" channel. Main thread.
namespace SessionCapture {

// More than this waiting on "sound" means the route can't keep up: late sound is worth nothing,
// so packets are dropped until the channel drains.
inline constexpr std::uint64_t mostBuffered = 63'999;

// Sends each packet as one binary message on the channel while it is open and not backed up;
// answers whether the channel took it. Runs on the sound queue.
SoundEncoder::Send soundSender(std::shared_ptr<PeerDataChannel> channel);

// The engine's capture and sound queues, each one worker thread for the process's captures.
// Streamers reach them weakly: whoever keeps this keeps the threads.
struct LiveQueues {
    std::shared_ptr<SerialQueue> capture;
    std::shared_ptr<SerialQueue> sound;

    static LiveQueues make(std::shared_ptr<Scheduler> main);
    ScreenStreamer::Queues queues() const;
};

// Queues that run their work on the main thread at the scheduler's next turn: captures on
// virtual time.
ScreenStreamer::Queues onMainThread(std::shared_ptr<Scheduler> scheduler);

// Binds `screens.capture` to streamers over this capture service, on these queues, timed by the
// record's clock and scheduler; `keep` stays alive with the closure.
void bind(HostEnvironment& environment, std::shared_ptr<CaptureService> service,
          ScreenStreamer::Queues queues, std::shared_ptr<void> keep = nullptr);

} // namespace SessionCapture

} // namespace orvanta
