#pragma once

#include "OrvantaHostCore/Geometry.h"
#include "OrvantaKit/Bytes.h"

#include <optional>
#include <string>

namespace orvanta {

// The Mac's regular running apps that the device may switch to.
namespace RunningApps {

// One running app, as listed to the device.
struct Entry {
    Pid pid = 0;
    std::string name;             // "App" when the app has none
    std::optional<Bytes> iconPNG; // 128 × 128 pixels; none when it could not be made

    bool operator==(const Entry&) const = default;
};

} // namespace RunningApps

} // namespace orvanta
