#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaHostCore/peer/WebRtcPeerConnectionFactory.h"

#include <gst/gst.h>

namespace orvanta {
namespace {

class NoEncoderCounts final : public VideoCodecs::EncoderFactory {
public:
    std::optional<VideoCodecs::EncoderCounts> encoderCounts() const override {
        return std::nullopt;
    }
};

class PlainDecoders final : public VideoCodecs::DecoderFactory {};

// webrtcbin takes no codec factories and no field trials: the encoders feed it access units, and
// pacing is the encoder's own.
class WebRtcBinStack final : public WebRtcStack {
public:
    WebRtcBinStack(std::shared_ptr<Scheduler> scheduler, std::vector<std::string> localAddresses)
        : scheduler_(std::move(scheduler)), localAddresses_(std::move(localAddresses)) {}

    // A failure shows when the first peer cannot be made.
    void initialise() override { gst_init_check(nullptr, nullptr, nullptr); }
    std::shared_ptr<VideoCodecs::EncoderFactory> makeEncoderFactory(VideoCodecs::Formats,
                                                                    MakeHEVCEncoder) override {
        return std::make_shared<NoEncoderCounts>();
    }
    void initFieldTrials(const std::map<std::string, std::string>&) override {}
    std::shared_ptr<VideoCodecs::DecoderFactory> makeDecoderFactory(VideoCodecs::Formats,
                                                                    MakeHEVCDecoder) override {
        return std::make_shared<PlainDecoders>();
    }
    std::shared_ptr<PeerConnectionFactory>
    makePeerConnectionFactory(std::shared_ptr<VideoCodecs::EncoderFactory>,
                              std::shared_ptr<VideoCodecs::DecoderFactory>) override {
        return std::make_shared<WebRtcPeerConnectionFactory>(
            *scheduler_, WebRtcHostPeer::Options{localAddresses_});
    }

private:
    // The peers keep a reference to the scheduler; the stack keeps it alive.
    std::shared_ptr<Scheduler> scheduler_;
    std::vector<std::string> localAddresses_;
};

} // namespace

std::shared_ptr<WebRtcStack> WebRtcStack::webrtcbin(std::shared_ptr<Scheduler> scheduler,
                                                    std::vector<std::string> localAddresses) {
    return std::make_shared<WebRtcBinStack>(std::move(scheduler), std::move(localAddresses));
}

} // namespace orvanta
