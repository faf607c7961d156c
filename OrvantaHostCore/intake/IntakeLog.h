#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace orvanta {

// Prints the signaling server's intake and refusal lines under a rate limit, so a flood of bad
// connections cannot flood the log: at most one line every 10 s, and the next printed line tells
// how many were held back. Main thread; owned by the server.
class IntakeLog {
public:
    // Long enough that a connection flood costs a handful of lines a minute.
    static constexpr double quietPeriod = 10;

    // Prints `text` unless a line was printed less than `quietPeriod` before `now` (monotonic
    // seconds).
    void line(std::string_view text, double now);

    double last() const { return last_; }
    std::int64_t skipped() const { return skipped_; }

private:
    double last_ = -std::numeric_limits<double>::infinity();
    std::int64_t skipped_ = 0;
};

} // namespace orvanta
