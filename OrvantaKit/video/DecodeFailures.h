#pragma once

#include <cstdint>
#include <optional>

namespace orvanta {

// The device side's rule for giving H.265 up during a session: three decoder failures in a row
// while in the foreground, no picture by a deadline after the start (3 s, stretched once to at
// least 12 s when the Mac holds its picture), or a failure the caller deems fatal. It gives up at
// most once, and only on H.265. A value with no clock: times are seconds on the caller's one
// monotonic clock. The caller keeps it on one thread.
class DecodeFailures {
public:
    // Failures in a row that give up.
    static constexpr std::int64_t limit = 3;
    // A session that shows nothing for this long after it started is not going to.
    static constexpr double firstPictureWithin = 3.0;
    // While the Mac holds its picture (unlocking, arranging) the first one may take this long.
    static constexpr double heldPictureWithin = 12.0;

    explicit DecodeFailures(bool onH265) : onH265_(onH265) {}

    bool inForeground() const { return inForeground_; }
    // Going to the background also forgets the failures so far.
    void setInForeground(bool foreground);

    // The time to call `deadlinePassed` at; none when there is nothing to wait for.
    std::optional<double> pendingDeadline() const;
    std::optional<double> started(double now);
    // The Mac reported that it holds the picture.
    void holdSeen(double now);
    // A picture was decoded.
    void pictured();
    // One decoder failure; true: give up now.
    bool failed();
    // True: the first picture did not come in time; give up now.
    bool deadlinePassed(double now);
    // True (once, on H.265): give up now.
    bool fatal();
    // Nothing gives up any more.
    void stop() { done_ = true; }

    std::int64_t failures() const { return failures_; }
    bool done() const { return done_; }

private:
    bool inForeground_ = true;
    bool onH265_;
    std::int64_t failures_ = 0;
    bool pictured_ = false;
    std::optional<double> deadline_;
    bool waitedForHold_ = false;
    bool done_ = false;
};

} // namespace orvanta
