/*
 * Checks the text and figures logged about the video codec. The codec comes from the SDP answer:
 * the first payload type on the video line is looked up among the rtpmap lines. The choice line
 * then combines that answer with what is known of this Mac's encoder. The remaining tests cover
 * MIME type names, time per frame and the encoder's start line.
 */
#include "OrvantaKit/media/PictureFormat.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using CodecFormat = VideoCodecChoice::Format;

TEST(PictureFormat, TheAnswersFirstVideoPayloadTypeNamesTheCodec) {
    struct Case {
        const char* sdp;
        std::optional<CodecFormat> expected;
    };
    // The codec name is matched by case, so "h265" gives nothing, and neither does a payload type
    // without an rtpmap. An rtpmap that matches is not enough when the media line is audio.
    const Case cases[] = {
        {"v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=rtpmap:96 H265/90000\r\n"
         "a=rtpmap:97 H264/90000\r\n",
         CodecFormat::h265},
        // Only the first payload type counts.
        {"m=video 9 UDP/TLS/RTP/SAVPF 97 96\na=rtpmap:96 H265/90000\na=rtpmap:97 H264/90000\n",
         CodecFormat::h264},
        // The rtpmap may come before the media line; "96" must not match "a=rtpmap:960".
        {"a=rtpmap:960 H265/90000\na=rtpmap:96 H264/90000\r\nm=video 9 RTP/AVP 96\r\n",
         CodecFormat::h264},
        {"m=video 9 UDP/TLS/RTP/SAVPF\r\na=rtpmap:96 H265/90000\r\n", std::nullopt},
        {"m=audio 9 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n", std::nullopt},
        {"m=video 9 RTP/AVP 98\r\na=rtpmap:98 VP8/90000\r\n", std::nullopt},
        {"m=video 9 RTP/AVP 98\r\n", std::nullopt},
        {"m=video 9 RTP/AVP 96\r\na=rtpmap:96 h265/90000\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PictureFormat::answerFormat(c.sdp), c.expected) << c.sdp;
}

TEST(PictureFormat, TheChoiceLineSaysWhyH264WasUsed) {
    const std::string h265 = "m=video 9 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n";
    const std::string h264 = "m=video 9 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n";
    struct Case {
        // A reference, so the strings above must outlive the table. The literal in the last case
        // makes a temporary, which the braces keep alive as long as the array.
        const std::string& sdp;
        std::optional<bool> hevcEncodes;
        bool appleSilicon;
        const char* expected;
    };
    // An answer without a codec is worded as H.264, and the reason comes from the encoder check.
    // The same H.264 answer gets different reasons: an unknown check, a failed one, the device's
    // answer or an Intel Mac.
    const Case cases[] = {
        {h265, true, true, "video: H.265 (this Mac and Pad can)"},
        {h264, std::nullopt, true, "video: H.264 — this Mac's HEVC check hasn't answered yet"},
        {h264, false, true, "video: H.264 — this Mac can't encode HEVC in hardware"},
        {h264, true, true, "video: H.264 — Pad answered H.264 only"},
        {h264, true, false, "video: H.264 — an Intel Mac stays on H.264 for now"},
        {"m=video 9 RTP/AVP\r\n", false, true,
         "video: H.264 — this Mac can't encode HEVC in hardware"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PictureFormat::choiceLine(c.sdp, "Pad", c.hevcEncodes, c.appleSilicon),
                  c.expected);
}

TEST(PictureFormat, NamesTheCodecOfAMimeTypeExactly) {
    EXPECT_EQ(PictureFormat::codecName("video/H265"), "HEVC");
    EXPECT_EQ(PictureFormat::codecName("video/H264"), "H.264");
    // Neither a lower-case letter nor a trailing space is forgiven.
    for (auto other : {"video/h265", "video/H265 ", "video/VP8", ""})
        EXPECT_EQ(PictureFormat::codecName(other), std::nullopt) << other;
    EXPECT_EQ(PictureFormat::codecName(std::nullopt), std::nullopt);
}

TEST(PictureFormat, MillisecondsAFrame) {
    // Three seconds over 180 frames is about 16.7 ms. The comparison is exact, so doing the
    // arithmetic in another order could fail by rounding.
    EXPECT_EQ(PictureFormat::msPerFrame(3, 180), 3000.0 / 180);
    // No frames gives no value, not an infinite one.
    EXPECT_EQ(PictureFormat::msPerFrame(3, 0), std::nullopt);
    EXPECT_EQ(PictureFormat::msPerFrame(std::nullopt, 10), std::nullopt);
    EXPECT_EQ(PictureFormat::msPerFrame(3, std::nullopt), std::nullopt);
}

TEST(PictureFormat, TheStartLineSaysWhereTheEncoderRuns) {
    EXPECT_EQ(PictureFormat::startLine(CodecFormat::h265, 2560, 1600, 60, true),
              "video: H.265 encoder started at 2560×1600, up to 60 frames a second — "
              "VideoToolbox, hardware");
    // A rate of 0 is printed as given.
    EXPECT_EQ(PictureFormat::startLine(CodecFormat::h264, 640, 360, 0, false),
              "video: H.264 encoder started at 640×360, up to 0 frames a second — VideoToolbox "
              "has no hardware encoder at this size: software, slow");
}

} // namespace
} // namespace orvanta
