#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

// The Mac's regular apps as the host environment lists them.
namespace RunningApps {

// One running app. A value; any thread.
struct Entry {
    std::int32_t pid = 0;
    std::string name;
    std::optional<Bytes> iconPNG;

    bool operator==(const Entry&) const = default;
};

} // namespace RunningApps

} // namespace orvanta
