#pragma once

#include "OrvantaVideo/frame/LibavDecoding.h"
#include "OrvantaVideo/frame/VideoEncoder.h"

#include <memory>
#include <mutex>

namespace orvanta {

// The H.264 decoder behind the codec factory, on libavcodec: each access unit in start-code form
// (parameter sets with every key frame) decodes at once into an NV12 picture. Anything that
// yields no picture answers -1. WebRTC's decoder thread; the lock orders `release` from
// elsewhere.
class H264Decoder final : public VideoDecoder {
public:
    void setCallback(Callback callback) override;
    int startDecode(int numberOfCores) override;
    int decode(const EncodedImage& image, std::int64_t renderTimeMs) override;
    int release() override;
    std::string implementationName() const override { return "libavcodec H.264"; }

private:
    std::mutex lock_;
    Callback callback_;
    std::unique_ptr<LibavDecoding> decoding_;
};

} // namespace orvanta
