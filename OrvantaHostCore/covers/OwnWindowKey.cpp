// The host's own windows while covering: one that becomes key on a covered monitor would be out
// of sight, so it comes onto the device's display, where the user is.

#include "OrvantaHostCore/covers/MonitorCover.h"

#include <algorithm>

namespace orvanta {

std::optional<Rect> MonitorCover::ownWindowBecameKey(
    const Rect& frame, std::optional<DisplayID> screen,
    const std::function<std::optional<Rect>(DisplayID)>& visibleFrame) const {
    if (!screen || !isCovered(*screen) || virtualDisplay == 0)
        return std::nullopt;
    const auto device = visibleFrame(virtualDisplay);
    if (!device)
        return std::nullopt;
    const Size size{std::min(frame.size.width, device->size.width),
                    std::min(frame.size.height, device->size.height)};
    return Rect{{device->minX() + device->size.width / 2 - size.width / 2,
                 device->minY() + device->size.height / 2 - size.height / 2},
                size};
}

} // namespace orvanta
