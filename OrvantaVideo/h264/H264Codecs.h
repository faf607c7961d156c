#pragma once

#include "OrvantaVideo/frame/VideoEncoder.h"

#include <memory>
#include <vector>

namespace orvanta {

// The H.264 half of the codec factories, in the place WebRTC's own H.264 factories take: which
// H.264 variants this build encodes and decodes, and their encoders and decoders. Any thread.
namespace H264Codecs {

// Constrained baseline with packetization mode 1, as every WebRTC stack decodes it.
std::vector<VideoCodecInfo> supportedCodecs();
// An encoder or decoder for a listed variant (by name, "H264"); none for anything else.
std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecInfo& info);
std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo& info);

} // namespace H264Codecs
} // namespace orvanta
