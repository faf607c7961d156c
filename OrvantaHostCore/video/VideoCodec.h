#pragma once

namespace orvanta {

// The two video codecs the host sends, in the order it prefers them.
enum class VideoCodec { h265, h264 };

// "H265" or "H264", as SDP and RTP caps name them.
inline const char* encodingName(VideoCodec codec) {
    return codec == VideoCodec::h265 ? "H265" : "H264";
}

} // namespace orvanta
