/*
 * Builds the one-line summary of outgoing video from a statistics table. line() first looks for
 * the outbound video stream and gives a short notice if there is none; otherwise it gathers the
 * related entries, with an empty entry in place of each missing one, and collects the parts in the
 * order they are printed. Some parts show a dash when their value is missing, others are left out.
 * totals() extracts the figures a caller keeps and passes to the next line() call, so that encode
 * time and packet wait can cover just the time between two reports.
 */
#include "OrvantaKit/stats/VideoStatsLine.h"

#include "OrvantaKit/media/IceLog.h"
#include "OrvantaKit/media/PictureFormat.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvanta::VideoStatsLine {

namespace {

// Takes the match with the lowest identifier, as the table iterates in that order. The pointer
// leads into the table and must not outlive it.
const StatsEntry* firstOf(const StatsTable& table, std::string_view type) {
    for (const auto& [id, entry] : table) {
        if (entry.type == type && isVideo(entry))
            return &entry;
    }
    return nullptr;
}

std::string valueTextOrDash(const StatsEntry& entry, std::string_view key) {
    const auto* value = entry.value(key);
    return value ? statsValueText(*value) : "-";
}

// The scale is applied before formatting, so 0.004 s with "%.0fms" and 1000 reads "4ms".
std::string numberOrDash(std::optional<double> value, const char* pattern, double scale = 1) {
    return value ? printfNumber(pattern, *value * scale) : "-";
}

// The streams and the route a line is made from; entries that are missing read as empty.
struct Streams {
    // These are references, not copies: they rely on the table passed to line() and on the static
    // empty entry staying alive while the struct is used.
    const StatsEntry& outbound;
    const StatsEntry& remoteInbound;
    const StatsEntry& source;
    const StatsEntry& pair;
};

// One shared static object, so a reference to it stays valid after the call returns.
const StatsEntry& emptyEntry() {
    static const StatsEntry empty;
    return empty;
}

// The average encode time over the stream's life, in ms per frame; the frame count is taken as a
// whole number and must be finite.
std::optional<std::string> lifetimeEncode(const StatsEntry& outbound) {
    const auto encodeSeconds = outbound.number("totalEncodeTime");
    const auto frames = outbound.number("framesEncoded");
    // Truncating before the test keeps a count such as 0.9 from becoming a zero divisor. For 22.68
    // s and 5400 frames the result is 4.2 ms.
    if (!encodeSeconds || !frames || !std::isfinite(*frames) || std::trunc(*frames) <= 0)
        return std::nullopt;
    return printfNumber("encode=%.1fms/frame", *encodeSeconds * 1000 / std::trunc(*frames));
}

std::optional<std::string> recentEncode(const std::optional<Totals>& now,
                                        const std::optional<Totals>& previous) {
    // Written as a negated "greater than" so that NaN is turned away together with equal and
    // falling counts; the divisor below is therefore above zero.
    if (!now || !previous || !(now->framesEncoded > previous->framesEncoded))
        return std::nullopt;
    // From 21.978 s and 5220 frames to 22.68 s and 5400 frames: 702 ms over 180 frames gives 3.9
    // ms.
    return printfNumber("now=%.1fms", (now->encodeSeconds - previous->encodeSeconds) * 1000 /
                                          (now->framesEncoded - previous->framesEncoded));
}

std::optional<std::string> packetWait(const StatsEntry& outbound, const std::optional<Totals>& now,
                                      const std::optional<Totals>& previous) {
    // The key is checked in the entry itself because Totals holds a missing delay as 0, which
    // would otherwise print as a wait of 0.0 ms.
    if (!now || !outbound.value("totalPacketSendDelay"))
        return std::nullopt;
    if (!previous) {
        // With no earlier report the average covers the stream's whole life: 78 s over 60,000
        // packets gives 1.3 ms.
        if (!(now->packetsSent > 0))
            return std::nullopt;
        return printfNumber("wait=%.1fms/packet", now->sendDelaySeconds * 1000 / now->packetsSent);
    }
    // Once there is an earlier report, a stream that sent nothing new gets no figure; it does not
    // go back to the lifetime average.
    if (!(now->packetsSent > previous->packetsSent))
        return std::nullopt;
    return printfNumber("wait=%.1fms/packet", (now->sendDelaySeconds - previous->sendDelaySeconds) *
                                                  1000 /
                                                  (now->packetsSent - previous->packetsSent));
}

std::string lost(const StatsEntry& remoteInbound) {
    std::string part = "lost=" + valueTextOrDash(remoteInbound, "packetsLost");
    // The fraction is a share of one, so 0.05 prints as 5.0%. Without it the count stands alone.
    if (const auto fraction = remoteInbound.number("fractionLost"))
        part += printfNumber(" (%.1f%%)", *fraction * 100);
    return part;
}

std::string roundTrip(const Streams& streams) {
    // The presence of the key decides, not its kind: a remote value that is not a number yields a
    // dash instead of the pair's figure.
    const auto value = streams.remoteInbound.value("roundTripTime")
                           ? streams.remoteInbound.number("roundTripTime")
                           : streams.pair.number("currentRoundTripTime");
    return "rtt=" + numberOrDash(value, "%.0fms", 1000);
}

std::string outboundCount(const StatsTable& table) {
    // Counts every outbound stream whatever its kind, so the notice can tell a report with only
    // audio from one with no outbound stream.
    const auto count = std::count_if(table.begin(), table.end(), [](const auto& entry) {
        return entry.second.type == "outbound-rtp";
    });
    return std::to_string(count);
}

} // namespace

bool isVideo(const StatsEntry& entry) {
    const auto* kind = entry.text("kind");
    // text() gives null for a missing key and for a value that is not a text, so both lead to the
    // second key. A kind of "audio" is final.
    if (!kind)
        kind = entry.text("mediaType");
    return kind && *kind == "video";
}

std::optional<std::string> mimeType(std::string_view codecId, const StatsTable& table) {
    const auto* codec = table.find(codecId);
    const auto* mime = codec ? codec->text("mimeType") : nullptr;
    if (!mime)
        return std::nullopt;
    return *mime;
}

std::optional<Totals> totals(const StatsTable& table) {
    const auto* outbound = firstOf(table, "outbound-rtp");
    // No stream is kept apart from a stream whose counters are all zero, so callers can tell the
    // two cases.
    if (!outbound)
        return std::nullopt;
    const auto read = [&](std::string_view key) { return outbound->number(key).value_or(0); };
    return Totals{read("totalEncodeTime"), read("framesEncoded"), read("totalPacketSendDelay"),
                  read("packetsSent")};
}

std::string line(const StatsTable& table, std::optional<Encoder> encoder,
                 std::optional<Totals> previous) {
    const auto* outbound = firstOf(table, "outbound-rtp");
    if (!outbound)
        return "host stats: NO outbound video rtp (" + outboundCount(table) + " outbound-rtp, " +
               std::to_string(table.size()) + " total entries)";

    const auto* remoteInbound = firstOf(table, "remote-inbound-rtp");
    const auto* source = firstOf(table, "media-source");
    // The route entry may be absent in two ways: no pair identifier, or an identifier the table
    // does not hold. Both end in the empty entry.
    const auto pairID = IceRoute::selectedPairID(table);
    const auto* pair = pairID ? table.find(*pairID) : nullptr;
    const Streams streams{*outbound, remoteInbound ? *remoteInbound : emptyEntry(),
                          source ? *source : emptyEntry(), pair ? *pair : emptyEntry()};
    const auto* codecId = outbound->text("codecId");
    const auto codec = PictureFormat::codecName(codecId ? mimeType(*codecId, table) : std::nullopt);
    // Has a value at this point, since totals() searches the table just as the check above did.
    const auto now = totals(table);

    std::vector<std::string> parts;
    // For parts that vanish when they have no value, unlike those pushed directly, which keep
    // their label and show a dash.
    const auto optionally = [&](std::optional<std::string> part) {
        if (part)
            parts.push_back(std::move(*part));
    };
    const auto counted = [&](const char* pattern, std::string_view key) {
        if (const auto value = outbound->number(key))
            parts.push_back(printfNumber(pattern, *value));
    };

    parts.push_back("video " + codec.value_or("?"));
    parts.push_back("framesEncoded=" + valueTextOrDash(*outbound, "framesEncoded"));
    parts.push_back("bytesSent=" + valueTextOrDash(*outbound, "bytesSent"));
    parts.push_back("framesSent=" + valueTextOrDash(*outbound, "framesSent"));
    optionally(lifetimeEncode(*outbound));
    optionally(recentEncode(now, previous));
    if (const auto captured = streams.source.number("framesPerSecond"))
        parts.push_back(printfNumber("captured=%.0f/s", *captured));
    parts.push_back("fps=" + numberOrDash(outbound->number("framesPerSecond"), "%.0f"));
    const auto* limitation = outbound->text("qualityLimitationReason");
    parts.push_back("limited=" + (limitation ? *limitation : std::string("-")));
    // Bits to megabits: 14,800,000 becomes 14.8.
    parts.push_back("estimate=" + numberOrDash(streams.pair.number("availableOutgoingBitrate"),
                                               "%.1fMbit/s", 0.000001));
    optionally(packetWait(*outbound, now, previous));
    parts.push_back(lost(streams.remoteInbound));
    counted("nack=%.0f", "nackCount");
    counted("resent=%.0f", "retransmittedPacketsSent");
    counted("pli=%.0f", "pliCount");
    counted("keyframes=%.0f", "keyFramesEncoded");
    parts.push_back("jitter=" +
                    numberOrDash(streams.remoteInbound.number("jitter"), "%.0fms", 1000));
    parts.push_back(roundTrip(streams));
    // An unknown codec is an empty optional and never equals "HEVC", so the encoder's counts are
    // then left out too.
    if (codec == "HEVC" && encoder)
        parts.push_back("encoder dropped=" + std::to_string(encoder->dropped) +
                        " skipped=" + std::to_string(encoder->skipped));

    std::string text = "host stats:";
    for (const auto& part : parts)
        text += " " + part;
    return text;
}

} // namespace orvanta::VideoStatsLine
