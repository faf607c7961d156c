#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaVideo/frame/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {

// A codec as the session description names it: "H265" or "H264" and its format parameters.
struct VideoCodecInfo {
    std::string name;
    std::map<std::string, std::string> parameters;
    bool operator==(const VideoCodecInfo&) const = default;
};

// Frame types as WebRTC numbers them.
enum class VideoFrameType : int { key = 3, delta = 4 };

// What the stream carries: moving video, or a screen that is mostly still.
enum class VideoCodecMode : int { realtimeVideo = 0, screensharing = 1 };

// How an encoder is started: the picture's size, the first bit rate (kbit/s), the most frames a
// second the session allows (0: unknown), the mode, and the matrix its frames were converted with
// (the stream's colour description says so).
struct VideoEncoderSettings {
    int width = 0;
    int height = 0;
    std::uint32_t startBitrate = 0;
    std::uint32_t maxFramerate = 0;
    VideoCodecMode mode = VideoCodecMode::screensharing;
    ColourMatrix matrix = ColourMatrix::bt709;
};

// One encoded picture as an encoder hands it on: one access unit in start-code form.
struct EncodedImage {
    Bytes buffer;
    int encodedWidth = 0;
    int encodedHeight = 0;
    // The RTP time stamp (90 kHz) and the capture time in milliseconds.
    std::uint32_t timeStamp = 0;
    std::int64_t captureTimeMs = 0;
    VideoFrameType frameType = VideoFrameType::delta;
    // 1 for screen content, 0 unspecified.
    int contentType = 0;
};

// The encoder protocol the send path drives, shaped after WebRTC's: started with settings, fed
// one frame at a time, told rates, released. Calls come from one encoder thread; the callback
// runs on that thread or on the encoder's own.
class VideoEncoder {
public:
    // Answered to every call: success, or an encoder failure on which the connection moves to the
    // next negotiated codec.
    static constexpr int codecOK = 0;
    static constexpr int codecFallback = -16;

    using Callback = std::function<bool(const EncodedImage&)>;

    virtual ~VideoEncoder() = default;

    virtual void setCallback(Callback callback) = 0;
    virtual int startEncode(const VideoEncoderSettings& settings, int numberOfCores) = 0;
    // `timeStamp` is the frame's RTP time stamp; a key frame is wanted when `frameTypes` holds
    // `VideoFrameType::key`.
    virtual int encode(const std::shared_ptr<const VideoFrame>& frame, std::uint32_t timeStamp,
                       const std::vector<VideoFrameType>& frameTypes) = 0;
    // Bit rate in kbit/s.
    virtual int setRates(std::uint32_t bitrateKbit, std::uint32_t framerate) = 0;
    virtual int release() = 0;
    virtual std::string implementationName() const = 0;
};

// The decoder protocol, shaped after WebRTC's: fed one access unit at a time in start-code form,
// it calls back with each picture. One decoder thread.
class VideoDecoder {
public:
    static constexpr int codecOK = 0;
    static constexpr int codecError = -1;

    using Callback = std::function<void(std::shared_ptr<const VideoFrame>)>;

    virtual ~VideoDecoder() = default;

    virtual void setCallback(Callback callback) = 0;
    virtual int startDecode(int numberOfCores) = 0;
    // 0 when a picture was decoded, -1 otherwise; a picture's time is `renderTimeMs`.
    virtual int decode(const EncodedImage& image, std::int64_t renderTimeMs) = 0;
    virtual int release() = 0;
    virtual std::string implementationName() const = 0;
};

} // namespace orvanta
