/*
 * Decides which video formats the host and the device offer, reads and writes the stored picture
 * preference, and checks pictures against the H.265 level limits. H.264 is in every offer; H.265
 * is put before it only when all conditions hold.
 */
#include "OrvantaKit/video/VideoCodecChoice.h"

#include <algorithm>

namespace orvanta::VideoCodecChoice {
namespace {

// The limits of H.265 level 5.2.
constexpr std::int64_t longestSide = 8444;
constexpr std::int64_t samplesPerPicture = 8'912'896;
constexpr std::int64_t samplesPerSecond = 1'069'547'520;

} // namespace

std::string_view rawValue(Preference preference) {
    return preference == Preference::sharp ? "sharp" : "smooth";
}

std::string_view title(Preference preference) {
    return preference == Preference::sharp ? "Sharp (HEVC)" : "Smooth (H.264)";
}

std::optional<Preference> preference(std::string_view raw) {
    for (const auto candidate : allPreferences) {
        if (rawValue(candidate) == raw)
            return candidate;
    }
    return std::nullopt;
}

bool isSharp(const std::optional<std::string>& stored) {
    return stored && preference(*stored) == Preference::sharp;
}

// `deviceFormats` does not read this set itself: a caller has to pass it as `models`. The
// reference is mutable and changes to the set take no lock.
std::set<std::string>& modelsWithoutHEVC() {
    static std::set<std::string> models;
    return models;
}

std::vector<Format> formats(std::optional<bool> hevcEncodes, bool appleSilicon) {
    if (hevcEncodes.value_or(false) && appleSilicon)
        return {Format::h265, Format::h264};
    return {Format::h264};
}

std::vector<Format> deviceFormats(bool hardwareDecodes, const std::optional<std::string>& model,
                                  Preference preference, bool avoidH265,
                                  const std::set<std::string>& models) {
    if (preference != Preference::sharp || !hardwareDecodes || avoidH265)
        return {Format::h264};
    // A device whose model is unknown is not held back by the list.
    if (model && models.contains(*model))
        return {Format::h264};
    return {Format::h265, Format::h264};
}

bool fitsHEVCLevel(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond) {
    if (width <= 0 || height <= 0 || std::max(width, height) > longestSide)
        return false;
    // Both sides are at most 8444 here, so the product cannot overflow; the rate is divided
    // instead of multiplied for the same reason.
    const std::int64_t samples = width * height;
    if (samples > samplesPerPicture)
        return false;
    // Testing the rate first also avoids dividing by zero. Rounding down loses nothing with whole
    // numbers: 3840×2160 is 8,294,400 samples, and at 128 frames the quotient is 8,355,840, which
    // fits, while at 130 it is 8,227,288, which does not.
    return framesPerSecond <= 0 || samples <= samplesPerSecond / framesPerSecond;
}

} // namespace orvanta::VideoCodecChoice
