#pragma once

#include <cstdint>
#include <optional>

namespace orvanta {

// Counts left presses into single, double and triple clicks, as the Mac's event stream expects
// them on each mouse event. A value; the host keeps one for what it posts, on the main thread.
struct ClickCounter {
    struct Press {
        double time = 0; // seconds of uptime
        double x = 0;
        double y = 0;
    };

    // The longest pause between the presses of one click, in seconds.
    double interval = 0.5;
    // How far apart, in points along either axis, two presses of one click may be: a hand on a
    // touch screen never lands twice on the same point.
    double slop = 6.0;
    std::optional<Press> lastDown;
    std::int64_t count = 1;

    // Notes a left press and gives its click count: 1, 2 or 3 (a fourth quick press stays 3).
    std::int64_t registerDown(double x, double y, double time);
};

} // namespace orvanta
