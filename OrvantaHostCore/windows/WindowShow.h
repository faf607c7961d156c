#pragma once

#include "OrvantaHostCore/windows/WindowsQueue.h"
#include "OrvantaKit/support/Geometry.h"
#include "OrvantaKit/windows/WindowList.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {

// Brings one chosen window onto the device's display and in front there, wherever it is: on the
// device's display already, on a Mac monitor, in a Space that isn't showing, in full screen. It
// decides which moves to make, in which order, how long to wait for each and when to give up; the
// system work itself comes in as closures from the covers. Built fresh for each window. Main
// thread.
struct WindowShow {
    // Where a window is.
    struct Seen {
        bool onScreen = false;
        bool onDevice = false;
        DisplayID display = 0;
        bool fullScreen = false;
        bool operator==(const Seen&) const = default;
    };
    using Body = std::function<QCoro::Task<bool>()>;

    // None when the window is gone.
    std::function<QCoro::Task<std::optional<Seen>>(WindowNumber)> seen;
    // Spaces from the one its display shows to the window's: positive to the right; none when
    // the system doesn't say.
    std::function<QCoro::Task<std::optional<std::int64_t>>(WindowNumber)> spaceDistance;
    // One Space key press on the display, left for a negative step; false when none was made.
    std::function<QCoro::Task<bool>(DisplayID, std::int64_t step)> pressSpace;
    // Its Window-menu items; true when it came forward on the device's display (`onDevice`) or
    // on a Mac monitor.
    std::function<QCoro::Task<bool>(WindowNumber, bool onDevice)> menu;
    std::function<QCoro::Task<bool>(WindowNumber)> take;
    std::function<QCoro::Task<void>(WindowNumber)> raise;
    std::function<QCoro::Task<bool>(DisplayID, Body)> dimmed;
    // Give up now: cancelled, no device display, or the Mac locked.
    std::function<bool()> stopped;
    // How long a moved or raised window gets to show, a Space switch to take effect, and the
    // most Space keys one walk presses.
    double settle = 1.5;
    double spaceSwitch = 3.0;
    std::size_t spaceStepsAtMost = 4;

    // Whether the window is now in front on the device's display, and the steps taken ("2 Space
    // step(s)", "taken over", "raised").
    QCoro::Task<std::pair<bool, std::vector<std::string>>>
    bring(WindowNumber window, std::shared_ptr<Waits> waits, CancelToken token = {});
};

} // namespace orvanta
