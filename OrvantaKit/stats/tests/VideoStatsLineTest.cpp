/*
 * Checks the outgoing-video line, the totals carried between reports and the rule that decides
 * whether an entry is video. Most cases start from one complete session and change or remove a
 * single value with the two helpers, so a difference in the line comes from that value. Tests of
 * the full layout compare the whole string, while the others look only for the part they concern.
 */
#include "OrvantaKit/stats/VideoStatsLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

using testing::HasSubstr;
using testing::Not;
using LineTotals = VideoStatsLine::Totals;
using Encoder = VideoStatsLine::Encoder;

// Makes the std::string explicitly, so the value holds the text kind of StatsValue.
StatsValue text(const char* value) {
    return std::string(value);
}

// An H.265 session three seconds after the previous report, every statistic present, and an
// audio stream listed before the video one.
StatsTable fullSession() {
    // Several values are chosen to expose a wrong source: the audio stream sorts first and has 7
    // encoded frames, and the pair's round trip is 9 ms where the receiver's is 4 ms. The
    // transport entry names "CP1", which leads to the estimate.
    return {
        {"CIT01_96", {"codec", {{"mimeType", text("video/H265")}}}},
        {"CP1",
         {"candidate-pair",
          {{"availableOutgoingBitrate", 14'800'000.0}, {"currentRoundTripTime", 0.009}}}},
        {"MS1", {"media-source", {{"kind", text("video")}, {"framesPerSecond", 60.0}}}},
        {"OT01A", {"outbound-rtp", {{"kind", text("audio")}, {"framesEncoded", std::int64_t{7}}}}},
        {"OT01V",
         {"outbound-rtp",
          {{"kind", text("video")},
           {"codecId", text("CIT01_96")},
           {"framesEncoded", std::int64_t{5400}},
           {"bytesSent", std::int64_t{67'500'000}},
           {"framesSent", std::int64_t{5400}},
           {"totalEncodeTime", 22.68},
           {"framesPerSecond", 60.0},
           {"qualityLimitationReason", text("none")},
           {"totalPacketSendDelay", 78.0},
           {"packetsSent", std::int64_t{60'000}},
           {"nackCount", std::int64_t{0}},
           {"retransmittedPacketsSent", std::int64_t{0}},
           {"pliCount", std::int64_t{0}},
           {"keyFramesEncoded", std::int64_t{3}}}}},
        {"RIV1",
         {"remote-inbound-rtp",
          {{"kind", text("video")},
           {"packetsLost", std::int64_t{0}},
           {"fractionLost", 0.0},
           {"jitter", 0.002},
           {"roundTripTime", 0.004}}}},
        {"T01", {"transport", {{"selectedCandidatePairId", text("CP1")}}}},
    };
}

// Against the full session this leaves 0.702 s over 180 frames, or 3.9 ms each, and 3.9 s over
// 3000 packets, or 1.3 ms each.
const LineTotals threeSecondsBefore{21.978, 5220, 74.1, 57'000};

// Takes the table by value and returns the changed copy. The identifier must already be in the
// table, as the result of find() is dereferenced unchecked.
StatsTable withValue(StatsTable table, const char* id, const char* key, StatsValue value) {
    auto entry = *table.find(id);
    entry.values.insert_or_assign(key, std::move(value));
    table.set(id, entry);
    return table;
}

// Removes one key and leaves the entry in place; here too the identifier must exist.
StatsTable withoutValue(StatsTable table, const char* id, const char* key) {
    auto entry = *table.find(id);
    entry.values.erase(key);
    table.set(id, entry);
    return table;
}

TEST(VideoStatsLine, WritesEveryPartOfAFullSession) {
    // The lifetime encode figure, 4.2 ms, is 22.68 s over 5400 frames and differs from the recent
    // 3.9 ms, so swapping the two would show.
    EXPECT_EQ(VideoStatsLine::line(fullSession(), Encoder{0, 0}, threeSecondsBefore),
              "host stats: video HEVC framesEncoded=5400 bytesSent=67500000 framesSent=5400 "
              "encode=4.2ms/frame now=3.9ms captured=60/s fps=60 limited=none "
              "estimate=14.8Mbit/s wait=1.3ms/packet lost=0 (0.0%) nack=0 resent=0 pli=0 "
              "keyframes=3 jitter=2ms rtt=4ms encoder dropped=0 skipped=0");
}

TEST(VideoStatsLine, AnOutboundVideoKindAloneGivesDashes) {
    const StatsTable table{{"OT1", {"outbound-rtp", {{"kind", text("video")}}}}};
    // Encoder counts are passed in but must not appear, because the codec is unknown. The optional
    // parts, such as "encode=" and "nack=", are missing entirely instead of showing dashes.
    EXPECT_EQ(VideoStatsLine::line(table, Encoder{1, 2}, std::nullopt),
              "host stats: video ? framesEncoded=- bytesSent=- framesSent=- fps=- limited=- "
              "estimate=- lost=- jitter=- rtt=-");
}

TEST(VideoStatsLine, WithoutOutboundVideoCountsWhatTheReportHeld) {
    const StatsTable audioOnly{{"OT1", {"outbound-rtp", {{"kind", text("audio")}}}}};
    EXPECT_EQ(VideoStatsLine::line(audioOnly, std::nullopt, std::nullopt),
              "host stats: NO outbound video rtp (1 outbound-rtp, 1 total entries)");
    // A kind that is an integer does not make the stream video, yet the stream still counts among
    // the outbound ones.
    const StatsTable noKind{{"OT1", {"outbound-rtp", {{"kind", std::int64_t{1}}}}},
                            {"T1", {"transport", {}}}};
    EXPECT_EQ(VideoStatsLine::line(noKind, std::nullopt, std::nullopt),
              "host stats: NO outbound video rtp (1 outbound-rtp, 2 total entries)");
    EXPECT_EQ(VideoStatsLine::line({}, std::nullopt, std::nullopt),
              "host stats: NO outbound video rtp (0 outbound-rtp, 0 total entries)");
}

TEST(VideoStatsLine, TheEncodersCountsAppearOnlyForHevcWhenGiven) {
    // Only the codec entry changes, so the missing encoder counts follow from the codec name, not
    // from absent input.
    const auto h264 = withValue(fullSession(), "CIT01_96", "mimeType", text("video/H264"));
    const auto h264Line = VideoStatsLine::line(h264, Encoder{4, 5}, threeSecondsBefore);
    EXPECT_TRUE(h264Line.starts_with("host stats: video H.264 framesEncoded=5400")) << h264Line;
    EXPECT_THAT(h264Line, Not(HasSubstr("encoder dropped")));

    EXPECT_TRUE(VideoStatsLine::line(fullSession(), Encoder{4, 5}, threeSecondsBefore)
                    .ends_with(" rtt=4ms encoder dropped=4 skipped=5"));
    EXPECT_TRUE(VideoStatsLine::line(fullSession(), std::nullopt, threeSecondsBefore)
                    .ends_with(" rtt=4ms"));

    // The MIME type is matched with its case: the lower-case form gives no codec name, so the line
    // shows "?".
    const auto unknown = withValue(fullSession(), "CIT01_96", "mimeType", text("video/h265"));
    EXPECT_TRUE(VideoStatsLine::line(unknown, Encoder{}, std::nullopt)
                    .starts_with("host stats: video ? framesEncoded="));
}

TEST(VideoStatsLine, PerReportFiguresNeedThePreviousReportAndGrowth) {
    // The first report: no "now=", and the packet wait over the stream's whole life.
    const auto first = VideoStatsLine::line(fullSession(), std::nullopt, std::nullopt);
    EXPECT_THAT(first, Not(HasSubstr("now=")));
    EXPECT_THAT(first, HasSubstr(" wait=1.3ms/packet "));

    // Equal to the full session's own totals, which means nothing was encoded or sent since. Both
    // figures must go, and the wait must not return to its lifetime average.
    const LineTotals still{22.68, 5400, 78.0, 60'000};
    const auto idle = VideoStatsLine::line(fullSession(), std::nullopt, still);
    EXPECT_THAT(idle, Not(HasSubstr("now=")));
    EXPECT_THAT(idle, Not(HasSubstr("wait=")));

    // Packets did grow here, so it is the missing key alone that removes the wait.
    const auto noDelay = withoutValue(fullSession(), "OT01V", "totalPacketSendDelay");
    EXPECT_THAT(VideoStatsLine::line(noDelay, std::nullopt, threeSecondsBefore),
                Not(HasSubstr("wait=")));

    // The lifetime average divides by whole frames only.
    const auto noFrames = withValue(fullSession(), "OT01V", "framesEncoded", 0.9);
    EXPECT_THAT(VideoStatsLine::line(noFrames, std::nullopt, std::nullopt),
                Not(HasSubstr("encode=")));
    // 2.9 is cut to 2, and 22,680 ms over 2 frames gives 11340.0; dividing by 2.9 would give about
    // 7820.7.
    const auto twoFrames = withValue(fullSession(), "OT01V", "framesEncoded", 2.9);
    EXPECT_THAT(VideoStatsLine::line(twoFrames, std::nullopt, std::nullopt),
                HasSubstr(" encode=11340.0ms/frame "));
}

TEST(VideoStatsLine, TheRoundTripFallsBackToTheCandidatePairOnlyWhenTheReceiverGivesNone) {
    const auto fromPair = withoutValue(fullSession(), "RIV1", "roundTripTime");
    EXPECT_TRUE(VideoStatsLine::line(fromPair, std::nullopt, std::nullopt).ends_with(" rtt=9ms"));
    // The key is present but holds a text, so the pair's 9 ms must not step in and a dash is
    // shown.
    const auto notANumber = withValue(fullSession(), "RIV1", "roundTripTime", text("4"));
    EXPECT_TRUE(VideoStatsLine::line(notANumber, std::nullopt, std::nullopt).ends_with(" rtt=-"));
}

TEST(VideoStatsLine, TotalsComeFromTheOutboundVideoStream) {
    EXPECT_EQ(VideoStatsLine::totals(fullSession()), (LineTotals{22.68, 5400, 78.0, 60'000}));
    // The stream is recognised by "mediaType" alone, and its frame count is a text. The result is
    // a set of zeros, not an empty optional, which is kept for a table without outbound video.
    const StatsTable sparse{
        {"OT1", {"outbound-rtp", {{"mediaType", text("video")}, {"framesEncoded", text("9")}}}}};
    EXPECT_EQ(VideoStatsLine::totals(sparse), LineTotals{});
    const StatsTable audio{{"OT1", {"outbound-rtp", {{"kind", text("audio")}}}}};
    EXPECT_EQ(VideoStatsLine::totals(audio), std::nullopt);
}

TEST(VideoStatsLine, KindDecidesBeforeMediaType) {
    struct Case {
        StatsEntry entry;
        bool video;
    };
    // The third and fourth cases differ only in the kind: the text "audio" settles the matter,
    // while an integer is passed over and "mediaType" decides.
    const Case cases[] = {
        {{"outbound-rtp", {{"kind", text("video")}}}, true},
        {{"outbound-rtp", {{"mediaType", text("video")}}}, true},
        {{"outbound-rtp", {{"kind", text("audio")}, {"mediaType", text("video")}}}, false},
        {{"outbound-rtp", {{"kind", std::int64_t{0}}, {"mediaType", text("video")}}}, true},
        {{"outbound-rtp", {}}, false},
    };
    // The index is printed on failure to show which case broke.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(VideoStatsLine::isVideo(cases[i].entry), cases[i].video) << i;
}

} // namespace
} // namespace orvanta
