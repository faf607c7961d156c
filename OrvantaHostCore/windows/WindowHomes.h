#pragma once

#include "OrvantaKit/support/Geometry.h"

namespace orvanta {

// One gathered window's home on the Mac's own monitors, as moved back by the environment's
// `moveHome` closure.
struct WindowHome {
    WindowNumber window = 0;
    Rect frame;
    DisplayID display = 0;
    bool fullScreen = false;
    int moves = 0;
    int misses = 0;

    bool operator==(const WindowHome&) const = default;
};

// The record of windows gathered onto the device's display and owed back, kept on disk per login
// session. The server makes it on first use; the window subsystem defines it.
class WindowHomes;

} // namespace orvanta
