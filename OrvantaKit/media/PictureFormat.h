#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

namespace VideoCodecChoice {
// The two video formats the system knows, in the order the host prefers them.
enum class Format { h265, h264 };
} // namespace VideoCodecChoice

// Which codec a device's SDP answer chose, and the log line that reports the choice. Pure; any
// thread.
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

} // namespace PictureFormat
} // namespace orvanta
