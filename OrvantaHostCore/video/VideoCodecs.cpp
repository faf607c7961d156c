#include "OrvantaHostCore/video/VideoCodecs.h"

#include "OrvantaKit/wire/OrvantaError.h"

namespace orvanta {
namespace {

class NoEncoders final : public VideoCodecs::EncoderFactory {
public:
    std::optional<VideoCodecs::EncoderCounts> encoderCounts() const override {
        return std::nullopt;
    }
};

class NoDecoders final : public VideoCodecs::DecoderFactory {};

class NoPeers final : public PeerConnectionFactory {
public:
    std::shared_ptr<HostPeer> makePeer(const std::vector<Rendezvous::IceServer>&, bool) override {
        throw OrvantaError(OrvantaError::Case::peerConnectionUnavailable);
    }
};

class UnavailableStack final : public WebRtcStack {
public:
    void initialise() override {}
    std::shared_ptr<VideoCodecs::EncoderFactory> makeEncoderFactory(VideoCodecs::Formats,
                                                                    MakeHEVCEncoder) override {
        return std::make_shared<NoEncoders>();
    }
    void initFieldTrials(const std::map<std::string, std::string>&) override {}
    std::shared_ptr<VideoCodecs::DecoderFactory> makeDecoderFactory(VideoCodecs::Formats,
                                                                    MakeHEVCDecoder) override {
        return std::make_shared<NoDecoders>();
    }
    std::shared_ptr<PeerConnectionFactory>
    makePeerConnectionFactory(std::shared_ptr<VideoCodecs::EncoderFactory>,
                              std::shared_ptr<VideoCodecs::DecoderFactory>) override {
        return std::make_shared<NoPeers>();
    }
};

} // namespace

std::shared_ptr<WebRtcStack> WebRtcStack::unavailable() {
    return std::make_shared<UnavailableStack>();
}

} // namespace orvanta
