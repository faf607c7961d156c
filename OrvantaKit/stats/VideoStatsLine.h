#pragma once

#include "OrvantaKit/stats/StatsTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The "host stats: video …" line that sums up a session's outgoing video from one WebRTC
// statistics report. Pure; the host builds it on WebRTC's statistics thread.
namespace VideoStatsLine {

// What the next report needs of this one to speak of the time between them.
struct Totals {
    double encodeSeconds = 0;    // "totalEncodeTime"
    double framesEncoded = 0;    // "framesEncoded"
    double sendDelaySeconds = 0; // "totalPacketSendDelay"
    double packetsSent = 0;      // "packetsSent"
    bool operator==(const Totals&) const = default;
};

// The H.265 encoder's own counts: frames its encoder dropped, frames its flow limit refused.
struct Encoder {
    std::int64_t dropped = 0;
    std::int64_t skipped = 0;
    bool operator==(const Encoder&) const = default;
};

// The outbound video stream's totals (missing or non-numeric values as 0); none when the table
// has no outbound video stream.
std::optional<Totals> totals(const StatsTable& table);

// The whole line; the encoder's counts appear only for HEVC, and the per-report figures only
// with the previous report's totals.
std::string line(const StatsTable& table, std::optional<Encoder> encoder,
                 std::optional<Totals> previous);

// The values' "kind" when it is a text, else their "mediaType" when that is, is "video".
bool isVideo(const StatsEntry& entry);

// The "mimeType" text of the entry `codecId` names.
std::optional<std::string> mimeType(std::string_view codecId, const StatsTable& table);

} // namespace VideoStatsLine

} // namespace orvanta
