#pragma once

#include "OrvantaKit/testing/Slowdown.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace orvanta::bench {

// The time a benchmark may take: its length on a quiet machine, scaled by the run's slow-down
// factor. A benchmark splits it among its parts, stops a part when its share is spent and says how
// much of the part's work it did, so a slow machine gives smaller samples rather than a run that
// outlasts its time limit. It tells each step as it goes, so a stall shows where it stopped. Main
// thread.
class Budget {
public:
    using Clock = std::chrono::steady_clock;

    Budget(std::string name, double quietSeconds)
        : name_(std::move(name)), seconds_(testing::scaled(quietSeconds)), start_(Clock::now()),
          end_(start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(seconds_))) {
        say("a budget of %.0f s (%.0f s × the slow-down factor %.1f)", seconds_, quietSeconds,
            testing::slowdown());
    }

    double seconds() const { return seconds_; }
    double used() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    double left() const {
        return std::max(0.0, std::chrono::duration<double>(end_ - Clock::now()).count());
    }
    bool spent() const { return Clock::now() >= end_; }
    Clock::time_point end() const { return end_; }

    // When a part that starts now must end: its `weight` of what is left, shared among the
    // parts still to run (`weightLeft`, its own included) by their weights, so time a part did
    // not need goes to the ones after it.
    Clock::time_point share(double weight, double weightLeft) const {
        const auto now = Clock::now();
        if (now >= end_ || !(weightLeft > 0))
            return std::max(now, end_);
        return now + std::chrono::duration_cast<Clock::duration>(
                         (end_ - now) * std::min(1.0, weight / weightLeft));
    }

    // One line, "<name>: <text>", written out at once.
    __attribute__((format(printf, 2, 3))) void say(const char* format, ...) const {
        char text[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        std::printf("%s: %s\n", name_.c_str(), text);
        std::fflush(stdout);
    }

private:
    const std::string name_;
    const double seconds_;
    const Clock::time_point start_;
    const Clock::time_point end_;
};

} // namespace orvanta::bench
