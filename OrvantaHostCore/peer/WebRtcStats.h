#pragma once

#include "OrvantaHostCore/video/VideoSendPath.h"
#include "OrvantaKit/stats/StatsTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GstStructure GstStructure;

namespace orvanta {

// Reads webrtcbin's "get-stats" reply into a statistics table: the one place that knows
// GStreamer's names and units for statistics. Keys lose their hyphens ("bytes-sent" becomes
// "bytesSent"); candidates take their side from the candidate pair that names them, as 1.22.0
// labels each with the other side's type; an RTP stream without "kind" takes its codec's media
// kind; the device's receiver report gives its loss as a share (0–1) and its jitter in seconds;
// the stream of packets sent again (RTX) is left out, as it is part of the video's.
// What webrtcbin does not measure but the host does is merged in: the send path's counts on the
// outbound video stream with the packets sent again, the capture's rate as a "media-source" entry,
// and the bit-rate target as
// the selected pair's "availableOutgoingBitrate". Pure; any thread (webrtcbin's, as it answers).
namespace WebRtcStats {

// What the host measures itself; each part left out when it is none.
struct Own {
    std::optional<VideoSendPath::Counts> video;
    std::optional<std::int64_t> target;
    // Packets the retransmitter sent again when the device asked for them.
    std::optional<std::int64_t> resent;
};

// The identifier of the capture's entry.
inline constexpr std::string_view mediaSourceId = "media-source-video0";

StatsTable read(const GstStructure* reply, const Own& own = {});

// "bytes-sent" → "bytesSent", "selected-candidate-pair-id" → "selectedCandidatePairId".
std::string keyName(std::string_view hyphenated);

} // namespace WebRtcStats

} // namespace orvanta
