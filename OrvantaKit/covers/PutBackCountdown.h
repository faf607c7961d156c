#pragma once

#include <optional>

namespace orvanta {

// The arithmetic of the put-back countdown: how far the windows' way home has come and how many
// seconds it has left, learning the time per window from the moves that landed. Times are seconds
// of one monotonic clock, passed in. A value; the put-back covers keep one on the main thread.
struct PutBackCountdown {
    // The time a move home is taken to need until one has landed.
    static constexpr double defaultSecondsPerWindow = 1.7;

    int windows = 0;              // to put back
    int done = 0;                 // landed or skipped
    int landed = 0;               // whose move was timed and landed
    double spent = 0;             // the landed moves' time together
    std::optional<double> moving; // when the move under way began

    explicit PutBackCountdown(int windows) : windows(windows) {}

    bool isFinished() const { return done >= windows; }
    double secondsPerWindow() const;

    void moveStarted(double now) { moving = now; }
    // Counts the move under way as landed; nothing without one, or once finished.
    void windowLanded(double now);
    // A window that did not land advances the count but teaches nothing about the time; answers
    // the windows done.
    int windowSkipped();

    double secondsLeft(double now) const;
    // The whole seconds shown: 0 once finished, else at least 1.
    int secondsShown(double now) const;
    // 0 to 1. Smooth progress moves on during a move by the share of a window's time it has taken.
    double progress(bool smooth, double now) const;

    bool operator==(const PutBackCountdown&) const = default;
};

} // namespace orvanta
