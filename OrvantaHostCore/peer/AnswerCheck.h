#pragma once

#include "OrvantaHostCore/video/VideoCodec.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// What a device's answer agreed to, read before the answer reaches webrtcbin.
struct AnswerInspection {
    VideoCodec codec = VideoCodec::h265;
    int payloadType = 0;
    std::string videoMid;
    // The answer's first H.264 payload type that the offer offered: where the track goes when
    // the H.265 encoder gives up. None: the session has nothing to fall back on.
    std::optional<int> fallbackPayloadType;

    bool operator==(const AnswerInspection&) const = default;
};

// Checks a device's SDP answer against the host's own offer before webrtcbin sees it. webrtcbin
// 1.22 aborts the whole process on some answers (a BUNDLE group that does not start with the
// video's mid, which is what a device without any of our codecs sends), so every answer passes
// here first, and one the session cannot use is refused with a `PeerError` instead. Pure; any
// thread.
namespace AnswerCheck {

// The codec and payload type the device chose: the first payload type of the answer's video
// m-line that the offer offered; and its first offered H.264 payload type. Refuses an answer that
// turns down the video or the data channels, chooses no codec of ours, does not match the offer's
// m-lines, or whose BUNDLE group does not start with the video's mid.
AnswerInspection inspect(std::string_view offerSdp, std::string_view answerSdp);

} // namespace AnswerCheck

} // namespace orvanta
