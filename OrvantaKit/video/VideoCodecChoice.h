#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Which video codecs a session may use: the formats each side offers, the device user's picture
// preference, and the H.265 level the host announces. Pure functions of their arguments, and one
// process-wide set; any thread.
namespace VideoCodecChoice {

// The two video formats the system knows, in the order the host prefers them.
enum class Format { h265, h264 };

// The device user's choice between a picture that moves smoothly and one that stays sharp.
enum class Preference { smooth, sharp };
inline constexpr std::array<Preference, 2> allPreferences = {Preference::smooth, Preference::sharp};
inline constexpr Preference defaultPreference = Preference::smooth;

// "smooth" or "sharp", as the device's settings store it.
std::string_view rawValue(Preference preference);
// "Smooth (H.264)" or "Sharp (HEVC)", for the device's settings.
std::string_view title(Preference preference);
// The preference stored under that text; none for any other text (the comparison is exact).
std::optional<Preference> preference(std::string_view rawValue);
// Whether the stored text is exactly "sharp".
bool isSharp(const std::optional<std::string>& stored);

// The H.265 level announced in the offer: level 5.2 (× 30).
inline constexpr std::int64_t hevcLevelID = 156;

// Device models that must not offer H.265. Empty in this program; the device app may add to it,
// from one thread.
std::set<std::string>& modelsWithoutHEVC();

// What the host offers: H.265 and H.264 when its H.265 check said yes (none counts as no) on an
// Apple processor, else H.264 alone.
std::vector<Format> formats(std::optional<bool> hevcEncodes, bool appleSilicon);

// What a device offers: H.265 and H.264 only for a "sharp" preference on a device that decodes
// H.265 in hardware, that does not avoid it, and whose model is not in `models`; else H.264.
std::vector<Format> deviceFormats(bool hardwareDecodes, const std::optional<std::string>& model,
                                  Preference preference, bool avoidH265,
                                  const std::set<std::string>& models);

// Whether a picture fits H.265 level 5.2: both sides positive, the longer at most 8444, at most
// 8,912,896 samples a picture and 1,069,547,520 a second (a rate of 0 or less passes that test).
bool fitsHEVCLevel(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond);

} // namespace VideoCodecChoice
} // namespace orvanta
