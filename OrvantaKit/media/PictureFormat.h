#pragma once

#include "OrvantaKit/video/VideoCodecChoice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// Which codec a device's SDP answer chose, the codecs' short names, and the log lines that report
// the choice and an encoder's start. Pure; any thread.
namespace PictureFormat {

// "HEVC" for "video/H265", "H.264" for "video/H264" (exact, case-sensitive); none otherwise.
std::optional<std::string> codecName(std::optional<std::string_view> mimeType);

// The first (preferred) payload type of the answer's video media line, by its rtpmap encoding
// name; none when there is no video line, no payload type, or the codec is neither.
std::optional<VideoCodecChoice::Format> answerFormat(std::string_view sdp);

// "video: H.265 (this Mac and <device> can)", or "video: H.264 — " and why: the hardware check
// has not answered (`hevcEncodes` none), cannot encode H.265, the device answered H.264 alone (on
// Apple silicon), or an Intel Mac.
std::string choiceLine(std::string_view answerSDP, const std::string& deviceName,
                       std::optional<bool> hevcEncodes, bool appleSilicon);

// "video: H.265 encoder started at 2560×1600, up to 60 frames a second — " and whether the
// encoder is the hardware's.
std::string startLine(VideoCodecChoice::Format format, std::int64_t width, std::int64_t height,
                      std::int64_t framesPerSecond, bool hardware);

// Milliseconds a frame: seconds × 1000 / frames; none without both, or without frames.
std::optional<double> msPerFrame(std::optional<double> seconds, std::optional<double> frames);

} // namespace PictureFormat
} // namespace orvanta
