#include "OrvantaKit/windows/WindowInUse.h"

namespace orvanta::WindowInUse {

std::optional<WindowNumber> pick(std::optional<Pid> frontApp, const std::vector<Listed>& list) {
    if (frontApp) {
        // Only the front app's first window counts: behind an unlistable one (a sheet, a
        // palette) the user may well be working elsewhere.
        for (const auto& window : list) {
            if (window.layer != 0 || window.app != *frontApp || window.number == 0)
                continue;
            if (window.listable)
                return window.number;
            break;
        }
    }
    for (const auto& window : list)
        if (window.layer == 0 && window.listable && window.number != 0)
            return window.number;
    return std::nullopt;
}

std::optional<WindowNumber> firstAccepted(std::optional<WindowNumber> first,
                                          std::optional<WindowNumber> second,
                                          const std::function<bool(WindowNumber)>& accepted) {
    for (const auto& number : {first, second})
        if (number && accepted(*number))
            return number;
    return std::nullopt;
}

} // namespace orvanta::WindowInUse
