#pragma once

#include "OrvantaHostCore/intake/FixedPorts.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/video/VideoCodec.h"
#include "OrvantaKit/stats/VideoStatsLine.h"
#include "OrvantaKit/video/EncoderPace.h"
#include "OrvantaKit/video/VideoCodecChoice.h"
#include "OrvantaVideo/frame/VideoEncoder.h"
#include "OrvantaVideo/hevc/HEVCEncoder.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

class Clock;
class Scheduler;

// The codec factories the host hands WebRTC once, at start: they offer H.265 first while the
// host's H.265 check says yes, then the H.264 variants, and make the encoders and decoders.
namespace VideoCodecs {

// Which formats may be offered right now; asked on every listing.
using Formats = std::function<std::vector<VideoCodecChoice::Format>()>;
using MakeHEVCEncoder = std::function<std::shared_ptr<VideoEncoder>()>;
using MakeHEVCDecoder = std::function<std::shared_ptr<VideoDecoder>()>;

// The live H.265 encoder's counts.
using EncoderCounts = HEVCEncoder::Counts;

// "H265" with "level-id" "156" (level 5.2), "profile-id" "1", "tier-flag" "0", "tx-mode" "SRST".
const VideoCodecInfo& h265Info();

// Makes each session's video encoders, and follows the last H.265 one for the statistics. Any
// thread: WebRTC's (the send path's) makes encoders, the main thread reads the counts.
class EncoderFactory {
public:
    EncoderFactory(Formats formats, MakeHEVCEncoder makeHEVC);
    virtual ~EncoderFactory() = default;

    // H.265 first while `formats` has it, then every H.264 variant.
    std::vector<VideoCodecInfo> supportedCodecs() const;
    // "H265" (exactly) makes an H.265 encoder; anything else goes to the H.264 encoders, each
    // wrapped in a `FullPaceEncoder`. None when nothing makes one.
    std::shared_ptr<VideoEncoder> createEncoder(const VideoCodecInfo& info);
    // The live H.265 encoder's counts; none when no H.265 encoder lives.
    virtual std::optional<EncoderCounts> encoderCounts() const;

private:
    Formats formats_;
    MakeHEVCEncoder makeHEVC_;
    mutable std::mutex lock_;
    std::weak_ptr<HEVCEncoder> hevc_;
};

// Makes decoders, listing the codecs as the encoder factory does. Any thread.
class DecoderFactory {
public:
    DecoderFactory(Formats formats, MakeHEVCDecoder makeHEVC);
    virtual ~DecoderFactory() = default;

    std::vector<VideoCodecInfo> supportedCodecs() const;
    std::shared_ptr<VideoDecoder> createDecoder(const VideoCodecInfo& info);

private:
    Formats formats_;
    MakeHEVCDecoder makeHEVC_;
};

} // namespace VideoCodecs

// The process's WebRTC, set up once by the server's start through these calls, in this order:
// `initialise`, `makeEncoderFactory`, `initFieldTrials`, `makeDecoderFactory`,
// `makePeerConnectionFactory`. Main thread.
class WebRtcStack {
public:
    using MakeHEVCEncoder = VideoCodecs::MakeHEVCEncoder;
    using MakeHEVCDecoder = VideoCodecs::MakeHEVCDecoder;

    virtual ~WebRtcStack() = default;

    virtual void initialise() = 0;
    virtual std::shared_ptr<VideoCodecs::EncoderFactory>
    makeEncoderFactory(VideoCodecs::Formats formats, MakeHEVCEncoder makeHEVC) = 0;
    virtual void initFieldTrials(const std::map<std::string, std::string>& trials) = 0;
    virtual std::shared_ptr<VideoCodecs::DecoderFactory>
    makeDecoderFactory(VideoCodecs::Formats formats, MakeHEVCDecoder makeHEVC) = 0;
    virtual std::shared_ptr<PeerConnectionFactory>
    makePeerConnectionFactory(std::shared_ptr<VideoCodecs::EncoderFactory> encoders,
                              std::shared_ptr<VideoCodecs::DecoderFactory> decoders) = 0;

    // A stack for a build without WebRTC: it sets nothing up and every peer it is asked for
    // fails with OrvantaError::peerConnectionUnavailable.
    static std::shared_ptr<WebRtcStack> unavailable();
    // GStreamer's webrtcbin: peers are WebRtcHostPeers whose callbacks hop to the main thread
    // through `scheduler`, each offering the encoder factory's codecs and encoding with its
    // encoders. `localAddresses`, when given, are the only addresses ICE gathers on (loopback for
    // tests). `clock` paces the peers' log lines about dropped messages. `ports`, when given, are
    // the UDP ports ICE takes its local ports from.
    static std::shared_ptr<WebRtcStack>
    webrtcbin(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock,
              std::vector<std::string> localAddresses = {},
              std::optional<FixedPorts::Range> ports = std::nullopt);
};

} // namespace orvanta
