/*
 * Edits a sound SDP answer in small ways and checks what AnswerCheck::inspect makes of each result
 * against one fixed offer. The first test compares the whole inspection or expects a PeerError;
 * the second pins the wording of two refusals. The edits are mostly text replacements that report
 * a failure when their search text is gone, so a change to the base answer can't quietly leave
 * such a case testing unedited text.
 */
#include "OrvantaHostCore/peer/AnswerCheck.h"
#include "OrvantaHostCore/peer/PeerError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvanta {
namespace {

// The host's offer and a device's H.265 answer as webrtcbin writes them (ICE and DTLS lines cut).
const std::string offer = "v=0\r\n"
                          "o=- 4333036048004075154 0 IN IP4 0.0.0.0\r\n"
                          "s=-\r\n"
                          "t=0 0\r\n"
                          "a=ice-options:trickle\r\n"
                          "a=group:BUNDLE video0 application1\r\n"
                          "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
                          "c=IN IP4 0.0.0.0\r\n"
                          "a=sendonly\r\n"
                          "a=rtpmap:96 H265/90000\r\n"
                          "a=fmtp:96 profile-id=1;tier-flag=0;level-id=93;tx-mode=SRST\r\n"
                          "a=rtpmap:97 H264/90000\r\n"
                          "a=fmtp:97 packetization-mode=1;profile-level-id=42e01f\r\n"
                          "a=mid:video0\r\n"
                          "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                          "c=IN IP4 0.0.0.0\r\n"
                          "a=bundle-only\r\n"
                          "a=mid:application1\r\n"
                          "a=sctp-port:5000\r\n";

// The cases edit this text by literal search, so its spelling and line order matter to them. It
// keeps the offer's mids, takes payload type 96 alone and gives both sections a port other than 0.
const std::string h265Answer = "v=0\r\n"
                               "o=- 4333036048004075154 0 IN IP4 0.0.0.0\r\n"
                               "s=-\r\n"
                               "t=0 0\r\n"
                               "a=group:BUNDLE video0 application1\r\n"
                               "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                               "c=IN IP4 0.0.0.0\r\n"
                               "a=mid:video0\r\n"
                               "a=rtpmap:96 H265/90000\r\n"
                               "a=recvonly\r\n"
                               "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                               "c=IN IP4 0.0.0.0\r\n"
                               "a=mid:application1\r\n"
                               "a=sctp-port:5000\r\n";

// Only the first match changes, so an edit in two places takes two nested calls. EXPECT_NE does
// not stop the test: a missing search text is reported and the text comes back unedited.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// "SAVPF 96" matches the m-line alone, so the rtpmap line needs an edit of its own to name 97 and
// H.264 as the offer does.
std::string h264Answer() {
    return replaced(replaced(h265Answer, "SAVPF 96", "SAVPF 97"), "a=rtpmap:96 H265",
                    "a=rtpmap:97 H264");
}

TEST(AnswerCheck, ReadsTheChosenCodecOrRefusesAnUnusableAnswer) {
    struct Case {
        const char* what;
        std::string answer;
        std::optional<AnswerInspection> expected; // none: refused
    };
    // The last value is H.264's payload type when the answer keeps it as offered, and none
    // otherwise. It is 97 both where H.264 is chosen and where it stands second to H.265.
    const AnswerInspection h265{VideoCodec::h265, 96, "video0", std::nullopt};
    const AnswerInspection h265FallingBack{VideoCodec::h265, 96, "video0", 97};
    const AnswerInspection h264{VideoCodec::h264, 97, "video0", 97};
    // The first payload type known from the offer decides: "SAVPF 97 96" gives H.264, "SAVPF 96
    // 97" gives H.265 with 97 as the last value, and in "SAVPF 100 96" the 100 is passed over.
    // H.264 under 98 leaves the last value empty, since the offer has it as 97. The refused cases
    // break what the result rests on, such as the BUNDLE order, a port, a mid, the codec's name or
    // the order of the sections.
    const Case cases[] = {
        {"H.265 taken", h265Answer, h265},
        {"H.264 only", h264Answer(), h264},
        {"bare line feeds", replaced(h265Answer, "\r\n", "\n"), h265},
        {"both kept, H.264 first", replaced(h264Answer(), "SAVPF 97", "SAVPF 97 96"), h264},
        {"both kept, H.265 first", replaced(h265Answer, "SAVPF 96", "SAVPF 96 97"),
         h265FallingBack},
        {"H.264 kept under another payload type than offered",
         replaced(replaced(h265Answer, "SAVPF 96", "SAVPF 96 98"), "a=recvonly",
                  "a=rtpmap:98 H264/90000\r\na=recvonly"),
         h265},
        {"a foreign payload type before ours", replaced(h265Answer, "SAVPF 96", "SAVPF 100 96"),
         h265},
        {"rtpmap left to the offer", replaced(h264Answer(), "a=rtpmap:97 H264/90000\r\n", ""),
         h264},
        {"no BUNDLE group", replaced(h265Answer, "a=group:BUNDLE video0 application1\r\n", ""),
         h265},
        // What a device without any of our codecs answers: webrtcbin would abort on it.
        {"video turned down, BUNDLE without it",
         replaced(replaced(h265Answer, "m=video 9", "m=video 0"), "BUNDLE video0 application1",
                  "BUNDLE application1"),
         std::nullopt},
        {"BUNDLE starting with the channels",
         replaced(h265Answer, "BUNDLE video0 application1", "BUNDLE application1 video0"),
         std::nullopt},
        {"empty BUNDLE group", replaced(h265Answer, "BUNDLE video0 application1", "BUNDLE"),
         std::nullopt},
        {"video port 0", replaced(h265Answer, "m=video 9", "m=video 0"), std::nullopt},
        {"no payload type", replaced(h265Answer, "SAVPF 96", "SAVPF"), std::nullopt},
        {"only a payload type never offered",
         replaced(replaced(h265Answer, "SAVPF 96", "SAVPF 98"), "rtpmap:96", "rtpmap:98"),
         std::nullopt},
        {"an offered payload type renamed to another codec",
         replaced(h265Answer, "rtpmap:96 H265", "rtpmap:96 VP8"), std::nullopt},
        {"channels turned down",
         replaced(replaced(h265Answer, "m=application 9", "m=application 0"),
                  "BUNDLE video0 application1", "BUNDLE video0"),
         std::nullopt},
        {"channels missing", h265Answer.substr(0, h265Answer.find("m=application")), std::nullopt},
        {"m-lines swapped",
         replaced(replaced(h265Answer, "m=video 9 UDP/TLS/RTP/SAVPF 96", "m=application 9 X"),
                  "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=video 9 X 96"),
         std::nullopt},
        {"a mid of its own", replaced(h265Answer, "a=mid:video0", "a=mid:zz"), std::nullopt},
        // webrtcbin reads the first group and the first mid alone.
        {"a sound BUNDLE group after one starting with the channels",
         replaced(h265Answer, "a=group:BUNDLE video0",
                  "a=group:BUNDLE application1 video0\r\na=group:BUNDLE video0"),
         std::nullopt},
        {"a mid of its own before ours",
         replaced(h265Answer, "a=mid:video0", "a=mid:zz\r\na=mid:video0"), std::nullopt},
        {"not SDP", "hello", std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            const auto inspection = AnswerCheck::inspect(offer, c.answer);
            // An inspection returned where a refusal is expected fails here too, as a filled
            // optional never equals an empty one.
            EXPECT_EQ(std::optional(inspection), c.expected) << c.what;
        } catch (const PeerError& e) {
            // A refusal is right only for a case without an expected result. The error's text goes
            // into the failure message, so an unwanted refusal shows its reason. An exception of
            // an unrelated type is not caught here and fails the test.
            EXPECT_FALSE(c.expected) << c.what << ": " << e.what();
        }
    }
}

TEST(AnswerCheck, SaysWhyItRefuses) {
    // Gives the refusal's message, or "accepted" when nothing is thrown, so a wrongly accepted
    // answer shows up as a plain text mismatch.
    const auto refusal = [](const std::string& answer) {
        try {
            AnswerCheck::inspect(offer, answer);
        } catch (const PeerError& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    // The BUNDLE group still starts with video0 here, so the port of 0 alone brings about this
    // refusal.
    EXPECT_EQ(refusal(replaced(h265Answer, "m=video 9", "m=video 0")),
              "the device turned the video down");
    // The group becomes "x video0 application1": being a member isn't enough, the video's mid has
    // to come first.
    EXPECT_EQ(refusal(replaced(h265Answer, "BUNDLE video0", "BUNDLE x video0")),
              "the answer's BUNDLE group does not start with the video's mid \"video0\"");
}

} // namespace
} // namespace orvanta
