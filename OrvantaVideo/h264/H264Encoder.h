#pragma once

#include "OrvantaVideo/frame/VideoEncoder.h"
#include "OrvantaVideo/h264/X264Session.h"

#include <memory>

namespace orvanta {

// The H.264 encoder behind the codec factory: an `X264Session` of the settings' size and colour
// matrix, fed the
// frames it is given (scaled when their size differs), handing each access unit on. Wrapped by
// `FullPaceEncoder`. The send path's encoder thread calls it; the callback runs there too.
class H264Encoder final : public VideoEncoder {
public:
    // WebRTC's result for a call that failed without a fallback.
    static constexpr int codecError = -1;

    void setCallback(Callback callback) override { callback_ = std::move(callback); }
    int startEncode(const VideoEncoderSettings& settings, int numberOfCores) override;
    int encode(const std::shared_ptr<const VideoFrame>& frame, std::uint32_t timeStamp,
               const std::vector<VideoFrameType>& frameTypes) override;
    int setRates(std::uint32_t bitrateKbit, std::uint32_t framerate) override;
    int release() override;
    std::string implementationName() const override { return "x264"; }

private:
    Callback callback_;
    std::unique_ptr<X264Session> session_;
    VideoCodecMode mode_ = VideoCodecMode::screensharing;
    // One line for a run of failures, not one a frame.
    bool failing_ = false;
};

} // namespace orvanta
