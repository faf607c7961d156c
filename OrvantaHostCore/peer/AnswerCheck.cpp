/*
 * Reads the offer and the answer into the same small model with `parse`, then lets `inspect`
 * compare the two m-line by m-line. The index of an m-line in the offer also names its counterpart
 * in the answer, so counts and kinds are checked before anything else is read from the answer. The
 * checks run in a fixed order and the first that fails throws, so a returned inspection has passed
 * them all. Nothing is kept between calls.
 */
#include "OrvantaHostCore/peer/AnswerCheck.h"

#include "OrvantaHostCore/peer/PeerError.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

namespace orvanta {

namespace {

// One m-line section of an SDP text, with the attributes the inspection reads.
struct Media {
    std::string kind;
    // Kept as text because SDP allows a count after the port, as in "9/2"; `turnedDown` cuts it
    // off.
    std::string port;
    // In the order of the m-line, which is the order of preference that `inspect` relies on.
    std::vector<std::string> formats;
    std::optional<std::string> mid;
    std::map<std::string, std::string> encodings; // payload type -> encoding name
};

struct Sdp {
    std::vector<std::string> bundle;
    // Tells a group that names no mids from no group at all: `inspect` refuses the first and
    // accepts the second.
    bool hasBundle = false;
    std::vector<Media> media;
};

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < text.size()) {
        // The last word has no space after it: the end is then the text's size, and `at` moves
        // past it, which ends the loop.
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at)
            result.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return result;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Never fails: lines it doesn't know are skipped and missing parts stay empty, so judging the
// result is left to `inspect`.
Sdp parse(std::string_view text) {
    Sdp sdp;
    bool sawGroup = false;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Lines may end in CRLF or in a bare LF.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (startsWith(line, "m=")) {
            const auto parts = words(line.substr(2));
            Media media;
            if (parts.size() >= 1)
                media.kind = parts[0];
            if (parts.size() >= 2)
                media.port = parts[1];
            // The third word, the protocol, is skipped: "video 9 UDP/TLS/RTP/SAVPF 96 97" gives
            // the formats 96 and 97.
            if (parts.size() > 3)
                media.formats.assign(parts.begin() + 3, parts.end());
            sdp.media.push_back(std::move(media));
            continue;
        }
        // webrtcbin reads only the first group and the first mid: so does this, or a second one
        // could pass here while the first one aborts there.
        if (sdp.media.empty()) {
            if (startsWith(line, "a=group:") && !sawGroup) {
                sawGroup = true;
                sdp.hasBundle = startsWith(line, "a=group:BUNDLE");
                if (sdp.hasBundle)
                    sdp.bundle = words(line.substr(14));
            }
            continue;
        }
        Media& media = sdp.media.back();
        if (startsWith(line, "a=mid:")) {
            if (!media.mid)
                media.mid = std::string(line.substr(6));
            continue;
        }
        if (startsWith(line, "a=rtpmap:")) {
            const auto parts = words(line.substr(9));
            if (parts.size() < 2)
                continue;
            // "96 H265/90000" stores H265 under "96"; without a slash the whole word is the name.
            media.encodings[parts[0]] = parts[1].substr(0, parts[1].find('/'));
        }
    }
    return sdp;
}

std::optional<VideoCodec> codecNamed(std::string_view name) {
    std::string upper(name);
    // Encoding names are compared without regard to case, so "h264" counts as H264.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "H265")
        return VideoCodec::h265;
    if (upper == "H264")
        return VideoCodec::h264;
    return std::nullopt;
}

std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "96x", an empty text and a value too large for an int all
    // give none.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool turnedDown(const Media& media) {
    // A port of 0 is how SDP rejects an m-line, so "0" and "0/2" both count, as does an m-line
    // without a port.
    return media.port.empty() || number(media.port.substr(0, media.port.find('/'))) == 0;
}

std::size_t indexOf(const Sdp& sdp, std::string_view kind) {
    const auto found = std::find_if(sdp.media.begin(), sdp.media.end(),
                                    [&](const Media& m) { return m.kind == kind; });
    // Gives the number of m-lines when none is of this kind; the caller compares against that
    // size.
    return static_cast<std::size_t>(found - sdp.media.begin());
}

} // namespace

AnswerInspection AnswerCheck::inspect(std::string_view offerSdp, std::string_view answerSdp) {
    const Sdp offer = parse(offerSdp);
    const Sdp answer = parse(answerSdp);

    const std::size_t video = indexOf(offer, "video");
    const std::size_t channels = indexOf(offer, "application");
    if (video == offer.media.size() || channels == offer.media.size())
        throw PeerError("the offer lacks its video or data-channel m-line");
    // Must come before the loop below, which uses the offer's indexes on the answer.
    if (answer.media.size() != offer.media.size())
        throw PeerError("the answer has " + std::to_string(answer.media.size()) +
                        " m-lines for the offer's " + std::to_string(offer.media.size()));
    for (std::size_t i = 0; i < offer.media.size(); ++i) {
        const Media& mine = offer.media[i];
        const Media& theirs = answer.media[i];
        // An answer's m-line without a mid is matched by its kind alone; one that gives a mid must
        // repeat the offer's.
        if (theirs.kind != mine.kind || (theirs.mid && theirs.mid != mine.mid))
            throw PeerError("the answer's m-line " + std::to_string(i) +
                            " does not match the offer");
    }

    const Media& offered = offer.media[video];
    const Media& answered = answer.media[video];
    if (turnedDown(answered))
        throw PeerError("the device turned the video down");
    // An answer may leave out the rtpmap of a payload type it keeps; the offer's then holds.
    const auto encodingOf = [&](const std::string& format) {
        // The answer is searched first, so its own rtpmap wins over the offer's for the same
        // payload type.
        for (const Media* media : {&answered, &offered})
            if (const auto found = media->encodings.find(format); found != media->encodings.end())
                return found->second;
        return std::string();
    };
    std::optional<AnswerInspection> chosen;
    // Only the first payload type shared with the offer decides. With 96 as H265 and 97 as H264
    // offered, an answer of "100 97 96" skips 100 and chooses H.264 with 97. If that first shared
    // one is no codec of ours, the loop stops with nothing chosen, even when a usable one follows.
    for (const auto& format : answered.formats) {
        if (std::find(offered.formats.begin(), offered.formats.end(), format) ==
            offered.formats.end())
            continue;
        const auto codec = codecNamed(encodingOf(format));
        const auto payloadType = number(format);
        if (!codec || !payloadType)
            break;
        chosen = AnswerInspection{*codec, *payloadType, offered.mid.value_or(""), std::nullopt};
        break;
    }
    if (!chosen)
        throw PeerError("the answer chose none of the offered video codecs");
    // A second pass from the start, since the H.264 entry may come after the chosen one: "96 97"
    // chooses 96 and falls back on 97. When H.264 itself was chosen, both numbers are the same.
    for (const auto& format : answered.formats) {
        if (std::find(offered.formats.begin(), offered.formats.end(), format) !=
                offered.formats.end() &&
            codecNamed(encodingOf(format)) == VideoCodec::h264) {
            chosen->fallbackPayloadType = number(format);
            break;
        }
    }

    if (turnedDown(answer.media[channels]))
        throw PeerError("the device turned the data channels down");

    // An answer without a BUNDLE group passes. The test for an empty group must come first,
    // because `front` needs an element.
    if (answer.hasBundle && (answer.bundle.empty() || answer.bundle.front() != chosen->videoMid))
        throw PeerError("the answer's BUNDLE group does not start with the video's mid \"" +
                        chosen->videoMid + "\"");
    return *chosen;
}

} // namespace orvanta
