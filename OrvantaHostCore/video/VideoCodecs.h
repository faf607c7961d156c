#pragma once

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/video/VideoCodec.h"
#include "OrvantaKit/video/EncoderPace.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

class Scheduler;

// The H.265 encoder and decoder handed to WebRTC; defined with the video codecs.
class HEVCEncoder;
class HEVCDecoder;

namespace VideoStatsLine {
// The H.265 encoder's frame counts for the statistics line.
struct Encoder {
    std::int64_t dropped = 0;
    std::int64_t skipped = 0;
    bool operator==(const Encoder&) const = default;
};
} // namespace VideoStatsLine

namespace VideoCodecs {

// Which formats to offer, asked on every listing.
using Formats = std::function<std::vector<VideoCodec>()>;

// The live H.265 encoder's counts.
struct EncoderCounts {
    std::int64_t inFlight = 0;
    std::int64_t skipped = 0;
    std::int64_t dropped = 0;
    std::int64_t encoded = 0;
    std::int64_t rebuilds = 0;
};

// WebRTC's video encoder factory offering H.265 and H.264. Any thread.
class EncoderFactory {
public:
    virtual ~EncoderFactory() = default;
    // The live H.265 encoder's counts; none when no H.265 encoder exists.
    virtual std::optional<EncoderCounts> encoderCounts() const = 0;
};

// WebRTC's video decoder factory offering H.265 and H.264.
class DecoderFactory {
public:
    virtual ~DecoderFactory() = default;
};

} // namespace VideoCodecs

// The process's WebRTC, set up once by the server's start through these calls, in this order:
// `initialise`, `makeEncoderFactory`, `initFieldTrials`, `makeDecoderFactory`,
// `makePeerConnectionFactory`. Main thread.
class WebRtcStack {
public:
    using MakeHEVCEncoder = std::function<std::shared_ptr<HEVCEncoder>()>;
    using MakeHEVCDecoder = std::function<std::shared_ptr<HEVCDecoder>()>;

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
    // through `scheduler`. Until the video codecs come, no H.265 encoder counts are read.
    // `localAddresses`, when given, are the only addresses ICE gathers on (loopback for tests).
    static std::shared_ptr<WebRtcStack> webrtcbin(std::shared_ptr<Scheduler> scheduler,
                                                  std::vector<std::string> localAddresses = {});
};

} // namespace orvanta
