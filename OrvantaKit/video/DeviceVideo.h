#pragma once

#include "OrvantaKit/video/VideoCodecChoice.h"

#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// The device side's answer to which video formats it may receive: H.265 and H.264, or H.264
// alone. The device's settings and decoders are the device app's; it passes what they say. Pure
// but for reading this process's environment and machine name; any thread.
namespace DeviceVideo {

// The settings key of the viewer's stored preference ("smooth" or "sharp").
inline constexpr const char* formatKey = "videoFormat";

// `sharp` only for the stored text "sharp" exactly; `smooth` for anything else or nothing.
VideoCodecChoice::Preference preference(const std::optional<std::string>& stored);

// The simulator's model ("SIMULATOR_MODEL_IDENTIFIER") when set, else this machine's hardware
// name; none when it cannot be read.
std::optional<std::string> modelIdentifier();

// `VideoCodecChoice::deviceFormats` for this device: its stored preference, whether it decodes
// H.265, the caller's own reason to avoid H.265, this model and the models without H.265.
std::vector<VideoCodecChoice::Format> formats(const std::optional<std::string>& stored,
                                              bool decodesHEVC, bool avoidH265);

} // namespace DeviceVideo
} // namespace orvanta
