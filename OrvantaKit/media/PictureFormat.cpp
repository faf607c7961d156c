/*
 * Works out which video codec an SDP answer settled on and words it for the log. answerFormat
 * splits the answer into lines, takes the first payload type of the first video line and looks up
 * its rtpmap entry; choiceLine builds on that result and adds the reason when it is not H.265.
 */
#include "OrvantaKit/media/PictureFormat.h"

#include <vector>

namespace orvanta::PictureFormat {
namespace {

// Lines split at CR LF and then at every remaining LF, as SDP from any stack may mix them.
std::vector<std::string_view> sdpLines(std::string_view sdp) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= sdp.size()) {
        const std::size_t end = sdp.find('\n', start);
        std::string_view line =
            sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // The carriage return is dropped only where a line feed follows. Text that ends in a line
        // feed yields one last empty line.
        if (!line.empty() && line.back() == '\r' && end != std::string_view::npos)
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> spaceSeparated(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = line.find(' ', start);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        if (stop > start)
            pieces.push_back(line.substr(start, stop - start));
        start = stop + 1;
    }
    return pieces;
}

} // namespace

std::optional<VideoCodecChoice::Format> answerFormat(std::string_view sdp) {
    const auto lines = sdpLines(sdp);
    std::optional<std::string_view> videoLine;
    for (const auto line : lines) {
        if (line.starts_with("m=video ")) {
            videoLine = line;
            break;
        }
    }
    if (!videoLine)
        return std::nullopt;
    const auto pieces = spaceSeparated(*videoLine);
    // The first three pieces are "m=video", the port and the protocol; payload types start at the
    // fourth, such as 96 in "m=video 9 UDP/TLS/RTP/SAVPF 96 97".
    if (pieces.size() <= 3)
        return std::nullopt;

    // The closing space keeps payload type 9 from matching the line of 96.
    const std::string rtpmap = "a=rtpmap:" + std::string(pieces[3]) + " ";
    std::string_view encoding;
    for (const auto line : lines) {
        if (!line.starts_with(rtpmap))
            continue;
        const auto parts = spaceSeparated(line);
        encoding = parts.back();
        break;
    }
    // Stays empty when no rtpmap line matched, and then neither test passes.
    if (encoding.starts_with("H265/"))
        return VideoCodecChoice::Format::h265;
    if (encoding.starts_with("H264/"))
        return VideoCodecChoice::Format::h264;
    return std::nullopt;
}

std::optional<std::string> codecName(std::optional<std::string_view> mimeType) {
    // An empty optional compares unequal to text, so a missing type needs no check of its own.
    if (mimeType == "video/H265")
        return "HEVC";
    if (mimeType == "video/H264")
        return "H.264";
    return std::nullopt;
}

std::string choiceLine(std::string_view answerSDP, const std::string& deviceName,
                       std::optional<bool> hevcEncodes, bool appleSilicon) {
    if (answerFormat(answerSDP) == VideoCodecChoice::Format::h265)
        return "video: H.265 (this Mac and " + deviceName + " can)";
    const std::string h264 = "video: H.264 — ";
    // Must come before the next test, which dereferences the optional.
    if (!hevcEncodes)
        return h264 + "this Mac's HEVC check hasn't answered yet";
    if (!*hevcEncodes)
        return h264 + "this Mac can't encode HEVC in hardware";
    if (appleSilicon)
        return h264 + deviceName + " answered H.264 only";
    return h264 + "an Intel Mac stays on H.264 for now";
}

} // namespace orvanta::PictureFormat
