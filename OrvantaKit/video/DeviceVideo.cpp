/*
 * Gathers this device's model name and stored preference and hands them, with the caller's decoder
 * answers, to `VideoCodecChoice::deviceFormats`, which picks the formats. The model is read anew
 * on each call.
 */
#include "OrvantaKit/video/DeviceVideo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

namespace orvanta::DeviceVideo {

VideoCodecChoice::Preference preference(const std::optional<std::string>& stored) {
    return VideoCodecChoice::isSharp(stored) ? VideoCodecChoice::Preference::sharp
                                             : VideoCodecChoice::Preference::smooth;
}

std::optional<std::string> modelIdentifier() {
    // In a simulator `uname` names the host's architecture, not the simulated model, so the
    // variable goes first.
    if (const char* simulated = std::getenv("SIMULATOR_MODEL_IDENTIFIER"))
        return std::string(simulated);
    utsname names{};
    if (::uname(&names) != 0)
        return std::nullopt;
    // The scan is bounded by the array, so a name that fills it without a terminator is still read
    // correctly.
    const auto length = ::strnlen(names.machine, sizeof names.machine);
    if (length == 0)
        return std::nullopt;
    return std::string(names.machine, length);
}

std::vector<VideoCodecChoice::Format> formats(const std::optional<std::string>& stored,
                                              bool decodesHEVC, bool avoidH265) {
    return VideoCodecChoice::deviceFormats(decodesHEVC, modelIdentifier(), preference(stored),
                                           avoidH265, VideoCodecChoice::modelsWithoutHEVC());
}

} // namespace orvanta::DeviceVideo
