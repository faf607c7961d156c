#pragma once

#include "OrvantaHostCore/environment/InputTypes.h"
#include "platform/desktop/InputEvents.h"

#include <optional>

namespace orvanta {

// The desktop's cursor as the device is shown it: rendered at twice its point size as 8-bit
// RGBA, the hot spot in pixels of that bitmap, PNG on demand. None when there is no cursor, or
// its image is empty, larger than `largestCursorSide` points on a side, or not what it claims to
// be. Main thread.
std::optional<CursorShape> currentCursorShape(const EventSink& events);

namespace CursorShapes {
// Cursors are small; anything larger is a picture, not a pointer, and would cost the device
// more than it tells.
inline constexpr double largestCursorSide = 256;
// Points to pixels: the device's screens are all of twice the density.
inline constexpr double renderingScale = 2;
} // namespace CursorShapes

} // namespace orvanta
