#include "OrvantaHostCore/peer/WebRtcPeerConnectionFactory.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaKit/support/Log.h"

#include <gst/gst.h>

namespace orvanta {
namespace {

// webrtcbin takes no codec factories and no field trials: each peer's send path encodes with the
// encoder factory and feeds it access units, and pacing is the encoder's own.
class WebRtcBinStack final : public WebRtcStack {
public:
    WebRtcBinStack(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock,
                   std::vector<std::string> localAddresses, std::optional<FixedPorts::Range> ports)
        : scheduler_(std::move(scheduler)), clock_(std::move(clock)),
          localAddresses_(std::move(localAddresses)), ports_(ports) {}

    // A failure shows when the first peer cannot be made. Before the listener opens, so the
    // first device's offer does not wait for GStreamer's start-up.
    void initialise() override {
        if (!gst_init_check(nullptr, nullptr, nullptr))
            return;
        if (!WebRtcHostPeer::warmUp())
            Log::line("host: WebRTC didn't make a trial offer at start — the first session may "
                      "be slow to begin");
    }
    std::shared_ptr<VideoCodecs::EncoderFactory>
    makeEncoderFactory(VideoCodecs::Formats formats, MakeHEVCEncoder makeHEVC) override {
        return std::make_shared<VideoCodecs::EncoderFactory>(std::move(formats),
                                                             std::move(makeHEVC));
    }
    void initFieldTrials(const std::map<std::string, std::string>&) override {}
    // The host receives no video: the decoders are listed and never used.
    std::shared_ptr<VideoCodecs::DecoderFactory>
    makeDecoderFactory(VideoCodecs::Formats formats, MakeHEVCDecoder makeHEVC) override {
        return std::make_shared<VideoCodecs::DecoderFactory>(std::move(formats),
                                                             std::move(makeHEVC));
    }
    std::shared_ptr<PeerConnectionFactory>
    makePeerConnectionFactory(std::shared_ptr<VideoCodecs::EncoderFactory> encoders,
                              std::shared_ptr<VideoCodecs::DecoderFactory>) override {
        return std::make_shared<WebRtcPeerConnectionFactory>(
            *scheduler_,
            WebRtcHostPeer::Options{localAddresses_, std::move(encoders), clock_, ports_});
    }

private:
    // The peers keep a reference to the scheduler; the stack keeps it alive.
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<Clock> clock_;
    std::vector<std::string> localAddresses_;
    std::optional<FixedPorts::Range> ports_;
};

} // namespace

std::shared_ptr<WebRtcStack> WebRtcStack::webrtcbin(std::shared_ptr<Scheduler> scheduler,
                                                    std::shared_ptr<Clock> clock,
                                                    std::vector<std::string> localAddresses,
                                                    std::optional<FixedPorts::Range> ports) {
    return std::make_shared<WebRtcBinStack>(std::move(scheduler), std::move(clock),
                                            std::move(localAddresses), ports);
}

} // namespace orvanta
