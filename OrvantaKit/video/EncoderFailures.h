#pragma once

#include <cstdint>
#include <optional>

namespace orvanta {

// Decides what the H.265 encoder does when its session fails: rebuild it in place, give H.265 up
// for the connection (a second failure within a minute of the last rebuild), or ignore a failure
// of a session already replaced. A value; its encoder keeps it under its own lock.
//
// Times are seconds on a monotonic clock: on a wall clock a step backwards (the user setting the
// date) would read as a second failure at once and give H.265 up for nothing.
class EncoderFailures {
public:
    // A session that fails again this soon after a rebuild will not recover by rebuilding.
    static constexpr double window = 60.0;

    enum class Action { rebuild, giveUp, ignore };

    // `session` is the number of the session that failed, `current` the encoder's number now.
    Action note(std::uint64_t session, std::uint64_t current, double now);
    // A rebuild could not open a session: H.265 is over for this encoder.
    void markGaveUp() { gaveUp_ = true; }

    bool gaveUp() const { return gaveUp_; }
    std::optional<double> last() const { return last_; }

private:
    bool gaveUp_ = false;
    std::optional<double> last_;
};

} // namespace orvanta
