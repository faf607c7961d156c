/*
 * Gives encoders their frame rate and WebRTC its field trial maps. Both maps are function-local
 * statics, built on the first call and returned by reference from then on.
 */
#include "OrvantaKit/video/EncoderPace.h"

#include <algorithm>
#include <charconv>

namespace orvanta {
namespace {

// A real number as text, always with a fractional part: 8 is "8.0".
std::string realText(double value) {
    char buffer[32];
    // to_chars ignores the locale, so the decimal mark is a point on every system.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // Text with an exponent is left alone too, since a suffix after it would not be a number.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::uint32_t EncoderPace::frameRate(std::uint32_t asked, std::uint32_t most) {
    return std::max({asked, most, std::uint32_t{1}});
}

const std::map<std::string, std::string>& VideoPacing::fieldTrials() {
    static const std::map<std::string, std::string> trials{
        {"WebRTC-Video-Pacing", "factor:" + realText(EncoderPace::pacingFactor)},
        {"WebRTC-FrameDropper", "Disabled"},
    };
    return trials;
}

const std::map<std::string, std::string>& VideoPlayout::fieldTrials() {
    static const std::map<std::string, std::string> trials{
        {"WebRTC-ForcePlayoutDelay", "min_ms:0,max_ms:0"},
    };
    return trials;
}

} // namespace orvanta
