/*
 * Turns a GStreamer statistics structure into a table in steps that build on one another. A first
 * pass copies each nested structure into a raw table. A second table, without the resent stream,
 * then gets its candidate sides, media kinds and receiver figures corrected, while the raw one
 * stays unchanged for lookups. The host's own figures come last, because finding the video stream
 * needs the media kind filled in before. The nested structures are borrowed from the reply, which
 * must stay alive until the read ends.
 */
#include "OrvantaHostCore/peer/WebRtcStats.h"

#include "OrvantaKit/media/IceLog.h"

#include <gst/gst.h>

#include <cctype>
#include <limits>

namespace orvanta::WebRtcStats {
namespace {

// The device's receiver report, as GStreamer's RTP source keeps it.
constexpr const char* sourceStats = "gst-rtpsource-stats";
// RTCP's loss share is a fraction of 256.
constexpr double lossDenominator = 256.0;

// Exact type comparisons pick the matching getter, and the integer types widen to 64-bit signed. A
// type without a case, such as a nested structure, gives none, so entryOf leaves that field out.
std::optional<StatsValue> valueOf(const GValue* value) {
    const GType type = G_VALUE_TYPE(value);
    if (type == G_TYPE_STRING) {
        const gchar* text = g_value_get_string(value);
        return StatsValue{std::string(text != nullptr ? text : "")};
    }
    if (type == G_TYPE_DOUBLE)
        return StatsValue{g_value_get_double(value)};
    if (type == G_TYPE_FLOAT)
        return StatsValue{static_cast<double>(g_value_get_float(value))};
    if (type == G_TYPE_INT)
        return StatsValue{std::int64_t{g_value_get_int(value)}};
    if (type == G_TYPE_UINT)
        return StatsValue{std::int64_t{g_value_get_uint(value)}};
    if (type == G_TYPE_INT64)
        return StatsValue{std::int64_t{g_value_get_int64(value)}};
    // An unsigned count above 2^63 - 1 would turn negative in the cast, so it is held at that
    // maximum.
    if (type == G_TYPE_UINT64) {
        const guint64 count = g_value_get_uint64(value);
        constexpr auto most = static_cast<guint64>(std::numeric_limits<std::int64_t>::max());
        return StatsValue{static_cast<std::int64_t>(std::min(count, most))};
    }
    if (type == G_TYPE_BOOLEAN)
        return StatsValue{std::int64_t{g_value_get_boolean(value) ? 1 : 0}};
    // Each enum has a type of its own, so it is recognised by its parent type. The class reference
    // is held until the nick has been copied and is released on both outcomes; a value the enum
    // does not define gives none.
    if (G_TYPE_IS_ENUM(type)) {
        GEnumClass* enums = G_ENUM_CLASS(g_type_class_ref(type));
        const GEnumValue* named = g_enum_get_value(enums, g_value_get_enum(value));
        std::optional<StatsValue> result;
        if (named != nullptr)
            result = StatsValue{std::string(named->value_nick)};
        g_type_class_unref(enums);
        return result;
    }
    return std::nullopt;
}

// Booleans count as 0 or 1 here, as valueOf reads them as whole numbers; text and missing fields
// give none.
std::optional<double> numberIn(const GstStructure* structure, const char* field) {
    const GValue* value = gst_structure_get_value(structure, field);
    if (value == nullptr)
        return std::nullopt;
    const auto read = valueOf(value);
    if (!read)
        return std::nullopt;
    if (const auto* whole = std::get_if<std::int64_t>(&*read))
        return static_cast<double>(*whole);
    if (const auto* real = std::get_if<double>(&*read))
        return *real;
    return std::nullopt;
}

StatsEntry entryOf(const GstStructure* statistic) {
    StatsEntry entry{gst_structure_get_name(statistic), {}};
    const int fields = gst_structure_n_fields(statistic);
    for (int index = 0; index < fields; ++index) {
        const gchar* field = gst_structure_nth_field_name(statistic, index);
        // The structure's name already serves as the entry's type and the id is the table's key,
        // so neither is stored as a value.
        if (std::string_view(field) == "type" || std::string_view(field) == "id")
            continue;
        if (const auto value = valueOf(gst_structure_get_value(statistic, field)))
            entry.values[keyName(field)] = *value;
    }
    return entry;
}

bool isRtp(const std::string& type) {
    return type == "inbound-rtp" || type == "outbound-rtp" || type == "remote-inbound-rtp" ||
           type == "remote-outbound-rtp";
}

// The media kind of a codec's MIME type ("video/H264" → "video").
std::optional<std::string> kindOf(const StatsTable& table, const StatsEntry& entry) {
    // Codec id, codec entry and MIME type may each be missing, and a gap at any step gives none.
    const std::string* codecId = entry.text("codecId");
    const StatsEntry* codec = codecId != nullptr ? table.find(*codecId) : nullptr;
    const std::string* mime = codec != nullptr ? codec->text("mimeType") : nullptr;
    if (mime == nullptr)
        return std::nullopt;
    const auto slash = mime->find('/');
    if (slash == std::string::npos || slash == 0)
        return std::nullopt;
    return mime->substr(0, slash);
}

// webrtcbin lists the packets it sent again (RTX) as an outbound stream of their own, with the
// codec of the stream they repair: it is not the video's stream, whose SSRC the codec names.
bool isRetransmission(const StatsTable& table, const StatsEntry& entry) {
    if (entry.type != "outbound-rtp")
        return false;
    const std::string* codecId = entry.text("codecId");
    const StatsEntry* codec = codecId != nullptr ? table.find(*codecId) : nullptr;
    const auto codecSsrc = codec != nullptr ? codec->number("ssrc") : std::nullopt;
    const auto ssrc = entry.number("ssrc");
    // Without both SSRCs the two can't be compared, so the stream counts as an ordinary one and
    // stays in the table.
    return codecSsrc && ssrc && *codecSsrc != *ssrc;
}

// The receiver report's loss as a share and its jitter in seconds, from the RTP source's raw
// figures: the top-level ones are missing or in other units in 1.22.
void readReceiverReport(StatsEntry& entry, const GstStructure* statistic,
                        std::optional<double> clockRate) {
    // The nested structure is fetched from the raw statistic because entryOf drops it: valueOf has
    // no case for structures.
    const GstStructure* source =
        gst_structure_get_value(statistic, sourceStats) != nullptr
            ? gst_value_get_structure(gst_structure_get_value(statistic, sourceStats))
            : nullptr;
    if (source == nullptr)
        return;
    // A raw value of 64 gives 64 / 256 = 0.25, which replaces any top-level share copied before.
    if (const auto fraction = numberIn(source, "rb-fractionlost"))
        entry.values["fractionLost"] = *fraction / lossDenominator;
    // A jitter already in the entry is kept; the raw one only fills a gap.
    if (entry.number("jitter"))
        return;
    // The raw jitter counts ticks of the RTP clock: 900 at a rate of 90000 is 0.01 s. Without a
    // positive rate it can't be converted and is left out.
    const auto jitter = numberIn(source, "rb-jitter");
    if (jitter && clockRate && *clockRate > 0)
        entry.values["jitter"] = *jitter / *clockRate;
}

} // namespace

std::string keyName(std::string_view hyphenated) {
    std::string name;
    bool upper = false;
    for (const char c : hyphenated) {
        if (c == '-') {
            // A hyphen before the first letter raises nothing, so "-a" becomes "a", and a run of
            // hyphens acts as one.
            upper = !name.empty();
            continue;
        }
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char can hold.
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

StatsTable read(const GstStructure* reply, const Own& own) {
    StatsTable table;
    // No reply gives an empty table, without the host's own figures either.
    if (reply == nullptr)
        return table;
    std::vector<std::pair<std::string, const GstStructure*>> statistics;
    const int fields = gst_structure_n_fields(reply);
    for (int index = 0; index < fields; ++index) {
        const gchar* id = gst_structure_nth_field_name(reply, index);
        const GValue* value = gst_structure_get_value(reply, id);
        if (value == nullptr || G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE)
            continue;
        const GstStructure* statistic = gst_value_get_structure(value);
        if (statistic == nullptr)
            continue;
        statistics.emplace_back(id, statistic);
        table.set(id, entryOf(statistic));
    }

    // This waits until the table is complete, since a stream can come before the codec whose SSRC
    // it is compared with.
    StatsTable fixed;
    for (const auto& [id, entry] : table)
        if (!isRetransmission(table, entry))
            fixed.set(id, entry);
    for (const auto& [id, statistic] : statistics) {
        if (fixed.find(id) == nullptr)
            continue;
        StatsEntry entry = *table.find(id);
        if (entry.type == "candidate-pair") {
            // The pair's key decides the side: the entry that localCandidateId names becomes a
            // "local-candidate", whatever type it had.
            for (const auto& [key, side] : {std::pair{"localCandidateId", "local-candidate"},
                                            std::pair{"remoteCandidateId", "remote-candidate"}}) {
                const std::string* candidate = entry.text(key);
                if (candidate == nullptr || table.find(*candidate) == nullptr)
                    continue;
                StatsEntry named = *fixed.find(*candidate);
                named.type = side;
                fixed.set(*candidate, std::move(named));
            }
        }
        if (!isRtp(entry.type))
            continue;
        StatsEntry rtp = *fixed.find(id);
        if (rtp.text("kind") == nullptr) {
            if (const auto kind = kindOf(table, rtp))
                rtp.values["kind"] = *kind;
        }
        if (rtp.type == "remote-inbound-rtp") {
            const std::string* codecId = rtp.text("codecId");
            const StatsEntry* codec = codecId != nullptr ? table.find(*codecId) : nullptr;
            readReceiverReport(rtp, statistic,
                               codec != nullptr ? codec->number("clockRate") : std::nullopt);
        }
        fixed.set(id, std::move(rtp));
    }

    for (const auto& [id, entry] : fixed) {
        if (entry.type != "outbound-rtp" || entry.text("kind") == nullptr ||
            *entry.text("kind") != "video")
            continue;
        StatsEntry merged = entry;
        if (own.video) {
            const auto& counts = *own.video;
            merged.values["framesEncoded"] = counts.framesEncoded;
            merged.values["framesSent"] = counts.framesSent;
            merged.values["keyFramesEncoded"] = counts.keyFramesEncoded;
            merged.values["totalEncodeTime"] = counts.totalEncodeTime;
            merged.values["framesPerSecond"] = counts.framesPerSecond;
        }
        if (own.resent)
            merged.values["retransmittedPacketsSent"] = *own.resent;
        fixed.set(id, std::move(merged));
        // The call above changes the table being walked, so the loop has to end here. Only the
        // first outbound video stream found gets the counts.
        break;
    }
    // The capture's entry is added even when no outbound video stream was found. Its rate is that
    // of captured frames, apart from the stream's own framesPerSecond.
    if (own.video) {
        const auto& counts = *own.video;
        fixed.set(std::string(mediaSourceId),
                  StatsEntry{"media-source",
                             {{"kind", std::string("video")},
                              {"framesPerSecond", counts.capturedPerSecond}}});
    }
    if (own.target) {
        // Without a selected pair the target has no entry to go on and is left out.
        const auto pairId = IceRoute::selectedPairID(fixed);
        if (const StatsEntry* pair = pairId ? fixed.find(*pairId) : nullptr) {
            StatsEntry withTarget = *pair;
            withTarget.values["availableOutgoingBitrate"] = *own.target;
            fixed.set(*pairId, std::move(withTarget));
        }
    }
    return fixed;
}

} // namespace orvanta::WebRtcStats
