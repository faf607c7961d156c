#pragma once

#include "OrvantaKit/input/SpaceShortcut.h"
#include "OrvantaKit/input/TextFocusRule.h"
#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/support/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace orvanta {

// One synthesised continuous scroll-wheel step.
struct ScrollEvent {
    enum class Phase { none = 0, began = 1, changed = 2, ended = 4, cancelled = 8 };
    enum class Momentum { none = 0, begin = 1, continuing = 2, end = 3 };

    std::int32_t dx = 0; // points
    std::int32_t dy = 0;
    Phase phase = Phase::none;
    Momentum momentum = Momentum::none;

    bool operator==(const ScrollEvent&) const = default;
};

// The Mac's cursor rendered at twice its point size, with its hot spot in pixels of the bitmap.
struct CursorShape {
    Bytes pixels; // 8-bit RGBA
    Size size;    // points
    Point hot;    // pixels
    // Encodes the bitmap as PNG when called.
    std::function<std::optional<Bytes>()> png;

    bool operator==(const CursorShape& other) const {
        return pixels == other.pixels && size == other.size && hot == other.hot;
    }
};

} // namespace orvanta
