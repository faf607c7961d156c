#pragma once

#include <cstdint>

namespace orvanta {

// The system's 32-bit display number.
using DisplayID = std::uint32_t;
// A window server window number.
using WindowNumber = std::uint32_t;
// A process id.
using Pid = std::int32_t;

// Points in the global display space: origin at the top left of the main display, y downwards.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// A displacement, such as a scroll distance.
struct Vector {
    double dx = 0;
    double dy = 0;
    bool operator==(const Vector&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }

    bool operator==(const Rect&) const = default;
};

} // namespace orvanta
