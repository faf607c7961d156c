/*
 * Checks how a webrtcbin statistics reply, a GstStructure holding nested structures, turns into a
 * table of entries found by id. The tests take a reply from a recorded file or a short literal,
 * pass it to WebRtcStats::read, and examine the table both entry by entry and through the code
 * that consumes it: IceRoute, IceLog and VideoStatsLine. An optional second argument to read
 * carries what the host measured itself, and the tests trace those figures into the finished log
 * line.
 */
#include "OrvantaHostCore/peer/WebRtcStats.h"

#include "OrvantaKit/media/IceLog.h"
#include "OrvantaKit/stats/VideoStatsLine.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace orvanta {
namespace {

using Structure = std::unique_ptr<GstStructure, decltype(&gst_structure_free)>;

// The result owns the structure. It is null when the text doesn't parse, and unique_ptr doesn't
// run its deleter on null, so each test asserts on the pointer before reading through it.
Structure parse(const std::string& text) {
    // Repeated calls are fine: once GStreamer is initialised, gst_init returns without doing
    // anything.
    gst_init(nullptr, nullptr);
    // The statistics' type names an enumeration that must exist before it can be read.
    g_type_class_unref(g_type_class_ref(GST_TYPE_WEBRTC_STATS_TYPE));
    // Written whole, a structure ends in ";", which reading leaves over.
    gchar* end = nullptr;
    // Given an end pointer, GStreamer reports the leftover text there; with a null one it would
    // log a warning instead.
    return {gst_structure_from_string(text.c_str(), &end), &gst_structure_free};
}

// webrtcbin's reply to "get-stats" in a real loopback session sending H.264, as it wrote it.
Structure captured() {
    std::ifstream file(std::string(ORVANTA_TEST_DATA) + "/webrtcbin-stats-h264.txt");
    std::stringstream text;
    text << file.rdbuf();
    auto structure = parse(text.str());
    // A fatal ASSERT can't be used in a function that returns a value, so this only records the
    // failure; the calling test's own ASSERT_NE is what stops it.
    EXPECT_NE(structure, nullptr);
    return structure;
}

TEST(WebRtcStats, NamesKeysWithoutHyphens) {
    EXPECT_EQ(WebRtcStats::keyName("bytes-sent"), "bytesSent");
    EXPECT_EQ(WebRtcStats::keyName("selected-candidate-pair-id"), "selectedCandidatePairId");
    EXPECT_EQ(WebRtcStats::keyName("ssrc"), "ssrc");
    // A leading hyphen doesn't capitalise the first letter, a run of hyphens counts as one, and a
    // trailing hyphen vanishes.
    EXPECT_EQ(WebRtcStats::keyName("-x--y-"), "xY");
}

TEST(WebRtcStats, AReportFromALoopbackSessionReadsAsTheRouteAndVideoLinesExpect) {
    const auto reply = captured();
    ASSERT_NE(reply, nullptr);
    const auto table = WebRtcStats::read(reply.get());

    // Each candidate takes its side from the pair, whatever type 1.22.0 gave it.
    EXPECT_EQ(IceRoute::selectedPairID(table), "ice-candidate-pair_webrtcnicetransport0");
    EXPECT_EQ(table.find("ice-candidate-local_1_127.0.0.1_44212")->type, "local-candidate");
    EXPECT_EQ(table.find("ice-candidate-remote_1_127.0.0.1_54370")->type, "remote-candidate");
    EXPECT_EQ(IceLog::pairSummary(table), "host/udp/IPv4 public → host/udp/IPv4 public");
    EXPECT_TRUE(IceLog::isHostPair(table));
    EXPECT_EQ(IceLog::routeKinds(table), (IceLog::RouteKinds{"host", "host"}));
    EXPECT_EQ(IceLog::directPairs(table).front(),
              "the device's candidates: 1 host; host × host pairs: 1");

    const StatsEntry& outbound = *table.find("rtp-outbound-stream-stats_2184440835");
    EXPECT_EQ(outbound.type, "outbound-rtp");
    EXPECT_EQ(*outbound.value("bytesSent"), StatsValue{std::int64_t{3325588}});
    // The codec id is the key of another entry in the same table, and following it is how the
    // stream's MIME type is found.
    EXPECT_EQ(*outbound.text("codecId"), "codec-stats-sink_2");
    EXPECT_EQ(*table.find("codec-stats-sink_2")->text("mimeType"), "video/H264");
    const StatsEntry& receiver = *table.find("rtp-remote-inbound-stream-stats_2184440835");
    EXPECT_EQ(receiver.number("fractionLost"), 0.0);
    // Jitter is in seconds: 4 ticks of the 90 kHz video clock, about 0.00004 s, which the log line
    // below rounds to 0ms. The round trip of 0.00206 s becomes 2ms there.
    EXPECT_DOUBLE_EQ(*receiver.number("jitter"), 4.0 / 90000);
    EXPECT_DOUBLE_EQ(*receiver.number("roundTripTime"), 0.0020599365234375);
    // Nested structures are GStreamer's own and stay out.
    EXPECT_EQ(receiver.value("gstRtpsourceStats"), nullptr);

    // Without host measurements the frame counts, fps and estimate show as "-", while the encode,
    // captured, resent and keyframes fields are left out entirely. A negative lost count is
    // legitimate, since RTP counts duplicates as received packets.
    EXPECT_EQ(VideoStatsLine::line(table, std::nullopt, std::nullopt),
              "host stats: video H.264 framesEncoded=- bytesSent=3325588 framesSent=- fps=- "
              "limited=- estimate=- lost=-1 (0.0%) nack=0 pli=0 jitter=0ms rtt=2ms");
}

TEST(WebRtcStats, MergesWhatTheHostMeasuresItself) {
    const auto reply = captured();
    ASSERT_NE(reply, nullptr);
    VideoSendPath::Counts counts;
    counts.framesEncoded = 180;
    counts.framesSent = 179;
    counts.keyFramesEncoded = 1;
    counts.totalEncodeTime = 0.45;
    counts.framesPerSecond = 60;
    counts.capturedPerSecond = 59.6;
    // The second value is in bits per second and comes out as estimate=7.2Mbit/s; the third comes
    // out as resent=4.
    const auto table = WebRtcStats::read(reply.get(), {counts, 7'200'000, 4});

    const StatsEntry& outbound = *table.find("rtp-outbound-stream-stats_2184440835");
    EXPECT_EQ(*outbound.value("framesEncoded"), StatsValue{std::int64_t{180}});
    EXPECT_EQ(table.find(WebRtcStats::mediaSourceId)->type, "media-source");
    // The average encode time is 0.45 s over 180 frames, 2.5 ms. "now" covers only what came after
    // the earlier totals: 0.45 - 0.3 = 0.15 s over 180 - 120 = 60 frames, again 2.5 ms. The
    // capture rate of 59.6 is rounded to 60.
    EXPECT_EQ(VideoStatsLine::line(table, std::nullopt, VideoStatsLine::Totals{0.3, 120, 0, 0}),
              "host stats: video H.264 framesEncoded=180 bytesSent=3325588 framesSent=179 "
              "encode=2.5ms/frame now=2.5ms captured=60/s fps=60 limited=- estimate=7.2Mbit/s "
              "lost=-1 (0.0%) nack=0 resent=4 pli=0 keyframes=1 jitter=0ms rtt=2ms");
}

TEST(WebRtcStats, AStreamWithoutKindTakesItsCodecsMediaKind) {
    // Four cases: o1 and o2 take their kind from the codec's MIME type, o3 names a codec that
    // isn't there and so gets none, and o4 states "video" itself, which wins over its audio codec.
    const auto reply =
        parse("application/x-webrtc-stats, "
              "c1=(structure)\"codec\\,\\ mime-type\\=\\(string\\)video/H265\\;\", "
              "o1=(structure)\"outbound-rtp\\,\\ codec-id\\=\\(string\\)c1\\;\", "
              "c2=(structure)\"codec\\,\\ mime-type\\=\\(string\\)audio/OPUS\\;\", "
              "o2=(structure)\"outbound-rtp\\,\\ codec-id\\=\\(string\\)c2\\;\", "
              "o3=(structure)\"outbound-rtp\\,\\ codec-id\\=\\(string\\)nowhere\\;\", "
              "o4=(structure)\"outbound-rtp\\,\\ codec-id\\=\\(string\\)c2\\,\\ "
              "kind\\=\\(string\\)video\\;\"");
    ASSERT_NE(reply, nullptr);
    const auto table = WebRtcStats::read(reply.get());
    EXPECT_EQ(*table.find("o1")->text("kind"), "video");
    EXPECT_EQ(*table.find("o2")->text("kind"), "audio");
    EXPECT_EQ(table.find("o3")->text("kind"), nullptr);
    EXPECT_EQ(*table.find("o4")->text("kind"), "video");
}

TEST(WebRtcStats, TheStreamOfPacketsSentAgainIsNotTheVideosStream) {
    // As webrtcbin lists them with RTX: the retransmissions first, on an SSRC of their own.
    const auto reply = parse("application/x-webrtc-stats, "
                             "c=(structure)\"codec\\,\\ mime-type\\=\\(string\\)video/H265\\,\\ "
                             "ssrc\\=\\(uint\\)7\\;\", "
                             "rtx=(structure)\"outbound-rtp\\,\\ codec-id\\=\\(string\\)c\\,\\ "
                             "ssrc\\=\\(uint\\)9\\,\\ bytes-sent\\=\\(guint64\\)6950\\;\", "
                             "video=(structure)\"outbound-rtp\\,\\ codec-id\\=\\(string\\)c\\,\\ "
                             "ssrc\\=\\(uint\\)7\\,\\ bytes-sent\\=\\(guint64\\)283933\\,\\ "
                             "nack-count\\=\\(uint\\)3\\;\"");
    ASSERT_NE(reply, nullptr);
    // Both streams name codec c, whose SSRC 7 matches only the video entry. The entry on SSRC 9
    // must be left out, so its 6950 bytes don't appear in the line.
    const auto table = WebRtcStats::read(reply.get(), {std::nullopt, std::nullopt, 5});
    EXPECT_EQ(table.find("rtx"), nullptr);
    // resent=5 is the host's own count passed to read, whereas nack=3 comes from the stream. There
    // is no remote report here, so lost, jitter and rtt stay "-".
    EXPECT_EQ(VideoStatsLine::line(table, std::nullopt, std::nullopt),
              "host stats: video HEVC framesEncoded=- bytesSent=283933 framesSent=- fps=- "
              "limited=- estimate=- lost=- nack=3 resent=5 jitter=- rtt=-");
}

TEST(WebRtcStats, WithoutASelectedPairTheTargetHasNowhereToGo) {
    const auto reply = parse("application/x-webrtc-stats, "
                             "t=(structure)\"transport\\;\"");
    ASSERT_NE(reply, nullptr);
    // The 8,000,000 target is dropped without inventing an entry for it: the table holds just the
    // transport, with no values.
    const auto table = WebRtcStats::read(reply.get(), {std::nullopt, 8'000'000, std::nullopt});
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(table.find("t")->values.empty());
    // A null reply is accepted and gives an empty table.
    EXPECT_EQ(WebRtcStats::read(nullptr).size(), 0u);
}

} // namespace
} // namespace orvanta
