/*
 * Estimates the time and progress left from the average of the moves that landed, or from a
 * default until one has. Starting a move records its time; landing it adds to the average, while a
 * skip just advances the count.
 */
#include "OrvantaKit/covers/PutBackCountdown.h"

#include <algorithm>
#include <cmath>

namespace orvanta {

double PutBackCountdown::secondsPerWindow() const {
    return landed > 0 ? spent / landed : defaultSecondsPerWindow;
}

void PutBackCountdown::windowLanded(double now) {
    if (!moving || isFinished())
        return;
    spent += std::max(0.0, now - *moving);
    ++landed;
    ++done;
    moving.reset();
}

int PutBackCountdown::windowSkipped() {
    if (done < windows) {
        ++done;
        moving.reset();
    }
    return done;
}

double PutBackCountdown::secondsLeft(double now) const {
    if (isFinished())
        return 0;
    const double average = secondsPerWindow();
    double remainder = average;
    // With 3 windows, one landed in 1 second and the next begun 0.25 seconds ago, this leaves
    // 0.75, plus 1 for the last window: 1.75.
    if (moving && now >= *moving)
        remainder = average - (now - *moving);
    // A move that overruns its estimate leaves nothing of it, never less.
    return (windows - done - 1) * average + std::max(0.0, remainder);
}

int PutBackCountdown::secondsShown(double now) const {
    if (isFinished())
        return 0;
    return std::max(1, static_cast<int>(std::ceil(secondsLeft(now))));
}

double PutBackCountdown::progress(bool smooth, double now) const {
    // This also covers zero windows, before the division by `windows` below.
    if (isFinished())
        return 1;
    double part = 0;
    if (smooth) {
        // Landings that took no time give an average of zero, which can't be divided by.
        if (landed > 0 && spent / landed > 0) {
            const double elapsed = moving ? std::max(0.0, now - *moving) : 0.0;
            part = std::min(1.0, elapsed / (spent / landed));
        } else if (landed == 0 && moving && now >= *moving) {
            part = std::min(1.0, (now - *moving) / defaultSecondsPerWindow);
        }
    }
    return (done + part) / windows;
}

} // namespace orvanta
