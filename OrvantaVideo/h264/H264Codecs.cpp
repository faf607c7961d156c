/*
 * Lists the one H.264 variant and makes its encoder and decoder.
 */
#include "OrvantaVideo/h264/H264Codecs.h"

#include "OrvantaVideo/h264/H264Decoder.h"
#include "OrvantaVideo/h264/H264Encoder.h"

namespace orvanta::H264Codecs {

std::vector<VideoCodecInfo> supportedCodecs() {
    return {{"H264",
             {{"level-asymmetry-allowed", "1"},
              {"packetization-mode", "1"},
              {"profile-level-id", "42e01f"}}}};
}

std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecInfo& info) {
    // The match is exact and case-sensitive, and the format parameters aren't looked at; the
    // caller must take a null pointer as a refusal.
    if (info.name != "H264")
        return nullptr;
    return std::make_unique<H264Encoder>();
}

std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo& info) {
    if (info.name != "H264")
        return nullptr;
    return std::make_unique<H264Decoder>();
}

} // namespace orvanta::H264Codecs
