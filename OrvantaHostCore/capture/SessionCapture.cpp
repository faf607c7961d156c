#include "OrvantaHostCore/capture/SessionCapture.h"

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/SerialQueue.h"

namespace orvanta::SessionCapture {

SoundEncoder::Send soundSender(std::shared_ptr<PeerDataChannel> channel) {
    return [channel = std::move(channel)](ByteView packet) {
        if (!channel->isOpen() || channel->bufferedAmount() > mostBuffered)
            return false;
        return channel->send(Bytes(packet.begin(), packet.end()), true);
    };
}

LiveQueues LiveQueues::make(std::shared_ptr<Scheduler> main) {
    return LiveQueues{std::make_shared<SerialQueue>(SerialQueue::capture, main),
                      std::make_shared<SerialQueue>(SerialQueue::sound, main)};
}

ScreenStreamer::Queues LiveQueues::queues() const {
    // Weakly: a streamer let go on a queue's own thread must never be the one to end it.
    const auto on = [](std::weak_ptr<SerialQueue> weak) {
        return CaptureQueue([weak](std::function<void()> work) {
            if (const auto queue = weak.lock())
                queue->async(std::move(work));
        });
    };
    return ScreenStreamer::Queues{on(capture), on(sound)};
}

ScreenStreamer::Queues onMainThread(std::shared_ptr<Scheduler> scheduler) {
    // Weakly, as the live queues: work the scheduler holds posts through this queue, and a strong
    // hold would keep a dropped scheduler alive through its own queued work.
    const auto post = CaptureQueue(
        [weak = std::weak_ptr(scheduler)](std::function<void()> work) {
            if (const auto scheduler = weak.lock())
                scheduler->post(std::move(work));
        });
    return ScreenStreamer::Queues{post, post};
}

void bind(HostEnvironment& e, std::shared_ptr<CaptureService> service,
          ScreenStreamer::Queues queues, std::shared_ptr<void> keep) {
    e.screens.capture = [service = std::move(service), queues = std::move(queues),
                         keep = std::move(keep), clock = e.clock,
                         scheduler = e.scheduler](HostPeer& peer, DisplayID display) {
        std::unique_ptr<SoundEncoder> sound;
        if (auto channel = peer.soundChannel(); channel && service->capturesSound())
            sound = SoundEncoder::make(soundSender(std::move(channel)));
        return std::shared_ptr<ScreenCapture>(ScreenStreamer::make(service, peer.videoSource(),
                                                                   display, false, std::move(sound),
                                                                   clock, scheduler, queues));
    };
}

} // namespace orvanta::SessionCapture
