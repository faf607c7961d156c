#pragma once

#include "OrvantaVideo/frame/VideoEncoder.h"

#include <cstdint>
#include <memory>

namespace orvanta {

// Wraps each H.264 encoder so that it always runs at the session's most frames a second: WebRTC
// asks for less when the screen changes seldom, and an encoder told 5 frames a second spends a
// second's bits on the next frame that does change. Logs how the encoder started. Every call on
// the send path's encoder thread; everything else passes to `inner` unchanged.
class FullPaceEncoder final : public VideoEncoder {
public:
    explicit FullPaceEncoder(std::shared_ptr<VideoEncoder> inner) : inner_(std::move(inner)) {}

    void setCallback(Callback callback) override { inner_->setCallback(std::move(callback)); }
    int startEncode(const VideoEncoderSettings& settings, int numberOfCores) override;
    int encode(const std::shared_ptr<const VideoFrame>& frame, std::uint32_t timeStamp,
               const std::vector<VideoFrameType>& frameTypes) override {
        return inner_->encode(frame, timeStamp, frameTypes);
    }
    int setRates(std::uint32_t bitrateKbit, std::uint32_t framerate) override;
    int release() override { return inner_->release(); }
    std::string implementationName() const override { return inner_->implementationName(); }

    // The largest frame rate the current settings allow; 0 until the first start.
    std::uint32_t most() const { return most_; }

private:
    std::shared_ptr<VideoEncoder> inner_;
    std::uint32_t most_ = 0;
};

} // namespace orvanta
