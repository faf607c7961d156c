#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace orvanta {

// One display's colour transfer table: three lists of equal length, each mapping an input level
// (the list's position) to an output level between 0 and 1.
struct ColorTable {
    std::vector<float> red;
    std::vector<float> green;
    std::vector<float> blue;

    std::size_t size() const { return red.size(); }
    bool operator==(const ColorTable&) const = default;

    // The identity ramp of `entries` levels: what a display shows with its own colour profile.
    static ColorTable ramp(std::size_t entries);
    // All levels 0: the display shows black whatever it is sent.
    static ColorTable zeros(std::size_t entries);
};

// The displays' colour transfer tables, as the display server keeps them. A desktop back end
// implements it. Main thread.
class ColorTables {
public:
    virtual ~ColorTables() = default;

    // How many entries the display's table can hold; 0 when it has none (or is unknown).
    virtual std::size_t capacity(DisplayID display) const = 0;
    // None when the table cannot be read.
    virtual std::optional<ColorTable> read(DisplayID display) const = 0;
    // Whether the display took the table.
    virtual bool write(DisplayID display, const ColorTable& table) = 0;
    // Every display back to the table of its own colour profile.
    virtual void restoreProfiles() = 0;
};

} // namespace orvanta
