#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// One display's Spaces: their ids in the display's order and the one it shows.
struct DisplaySpaces {
    std::vector<std::uint64_t> order;
    std::optional<std::uint64_t> current;

    bool operator==(const DisplaySpaces&) const = default;
};

// The desktop's Spaces (virtual desktops) and the user's settings of the keys that move between
// them. Any thread.
class Spaces {
public:
    virtual ~Spaces() = default;

    // Whether the desktop tells its Spaces at all; when it does not, every other query but the
    // hot keys gives none.
    virtual bool spacesReadable() const = 0;
    virtual std::optional<DisplaySpaces> displaySpaces(DisplayID display) const = 0;
    // The Spaces a window is on; none when the desktop does not say.
    virtual std::optional<std::vector<std::uint64_t>> windowSpaces(WindowNumber window) const = 0;
    // Whether the symbolic hot key (by its id: "79" one Space left, "81" one Space right) is
    // enabled; none when the settings do not say.
    virtual std::optional<bool> hotKeyEnabled(const std::string& id) const = 0;
};

} // namespace orvanta
