/*
 * Lists the codecs a peer may use and makes their encoders and decoders. Both factories build
 * their list through one helper, so equal `formats` answers give equal lists. Making doesn't
 * consult that list: the exact name "H265" goes to the maker passed in at construction, and
 * anything else goes to the H.264 library. The encoder factory also remembers its latest H.265
 * encoder weakly, under a lock, so another thread can read the counts without prolonging the
 * encoder's life.
 */
#include "OrvantaHostCore/video/VideoCodecs.h"

#include "OrvantaHostCore/video/FullPaceEncoder.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaVideo/h264/H264Codecs.h"

#include <algorithm>

namespace orvanta {
namespace {

// H.264 is appended whatever `formats` answers; only H.265 depends on it. An empty `formats`
// function counts as allowing nothing, which leaves H.264 alone in the list.
std::vector<VideoCodecInfo> offered(const VideoCodecs::Formats& formats) {
    std::vector<VideoCodecInfo> codecs;
    const auto allowed = formats ? formats() : std::vector<VideoCodecChoice::Format>{};
    if (std::find(allowed.begin(), allowed.end(), VideoCodecChoice::Format::h265) != allowed.end())
        codecs.push_back(VideoCodecs::h265Info());
    const auto h264 = H264Codecs::supportedCodecs();
    codecs.insert(codecs.end(), h264.begin(), h264.end());
    return codecs;
}

class NoPeers final : public PeerConnectionFactory {
public:
    std::shared_ptr<HostPeer> makePeer(const std::vector<Rendezvous::IceServer>&, bool) override {
        throw OrvantaError(OrvantaError::Case::peerConnectionUnavailable);
    }
};

// The factories it makes are the real ones, so codecs can still be listed and made; only asking
// for a peer throws.
class UnavailableStack final : public WebRtcStack {
public:
    void initialise() override {}
    std::shared_ptr<VideoCodecs::EncoderFactory>
    makeEncoderFactory(VideoCodecs::Formats formats, MakeHEVCEncoder makeHEVC) override {
        return std::make_shared<VideoCodecs::EncoderFactory>(std::move(formats),
                                                             std::move(makeHEVC));
    }
    void initFieldTrials(const std::map<std::string, std::string>&) override {}
    std::shared_ptr<VideoCodecs::DecoderFactory>
    makeDecoderFactory(VideoCodecs::Formats formats, MakeHEVCDecoder makeHEVC) override {
        return std::make_shared<VideoCodecs::DecoderFactory>(std::move(formats),
                                                             std::move(makeHEVC));
    }
    std::shared_ptr<PeerConnectionFactory>
    makePeerConnectionFactory(std::shared_ptr<VideoCodecs::EncoderFactory>,
                              std::shared_ptr<VideoCodecs::DecoderFactory>) override {
        return std::make_shared<NoPeers>();
    }
};

} // namespace

const VideoCodecInfo& VideoCodecs::h265Info() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const VideoCodecInfo info{"H265",
                                     {{"level-id", std::to_string(VideoCodecChoice::hevcLevelID)},
                                      {"profile-id", "1"},
                                      {"tier-flag", "0"},
                                      {"tx-mode", "SRST"}}};
    return info;
}

VideoCodecs::EncoderFactory::EncoderFactory(Formats formats, MakeHEVCEncoder makeHEVC)
    : formats_(std::move(formats)), makeHEVC_(std::move(makeHEVC)) {}

std::vector<VideoCodecInfo> VideoCodecs::EncoderFactory::supportedCodecs() const {
    return offered(formats_);
}

std::shared_ptr<VideoEncoder>
VideoCodecs::EncoderFactory::createEncoder(const VideoCodecInfo& info) {
    if (info.name == h265Info().name) {
        auto encoder = makeHEVC_ ? makeHEVC_() : nullptr;
        const std::lock_guard lock(lock_);
        // The maker has already run outside the lock. If it gives null or some other encoder type,
        // the cast empties `hevc_` and the counts read as none, though the encoder itself is still
        // returned.
        hevc_ = std::dynamic_pointer_cast<HEVCEncoder>(encoder);
        return encoder;
    }
    auto inner = H264Codecs::createEncoder(info);
    // Checked before wrapping, because `FullPaceEncoder` calls its inner encoder without testing
    // it.
    if (inner == nullptr)
        return nullptr;
    return std::make_shared<FullPaceEncoder>(std::move(inner));
}

std::optional<VideoCodecs::EncoderCounts> VideoCodecs::EncoderFactory::encoderCounts() const {
    std::shared_ptr<HEVCEncoder> live;
    {
        const std::lock_guard lock(lock_);
        // Taking a strong reference keeps the encoder alive while its counts are read, and lets
        // the lock go before calling into it.
        live = hevc_.lock();
    }
    if (live == nullptr)
        return std::nullopt;
    return live->counts();
}

VideoCodecs::DecoderFactory::DecoderFactory(Formats formats, MakeHEVCDecoder makeHEVC)
    : formats_(std::move(formats)), makeHEVC_(std::move(makeHEVC)) {}

std::vector<VideoCodecInfo> VideoCodecs::DecoderFactory::supportedCodecs() const {
    return offered(formats_);
}

std::shared_ptr<VideoDecoder>
VideoCodecs::DecoderFactory::createDecoder(const VideoCodecInfo& info) {
    // With no maker given, H.265 yields null rather than falling through to an H.264 decoder.
    if (info.name == h265Info().name)
        return makeHEVC_ ? makeHEVC_() : nullptr;
    return H264Codecs::createDecoder(info);
}

std::shared_ptr<WebRtcStack> WebRtcStack::unavailable() {
    return std::make_shared<UnavailableStack>();
}

} // namespace orvanta
