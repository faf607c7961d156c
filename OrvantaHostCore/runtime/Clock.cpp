/*
 * Reads the system's wall and steady clocks through one shared instance, and derives the manual
 * clock's wall time from a start date plus its count of seconds.
 */
#include "OrvantaHostCore/runtime/Clock.h"

namespace orvanta {
namespace {

class LiveClock final : public Clock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
    double uptime() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace

std::shared_ptr<Clock> Clock::live() {
    static const auto clock = std::make_shared<LiveClock>();
    return clock;
}

Date ManualClock::now() const {
    return start_ + std::chrono::round<Date::duration>(std::chrono::duration<double>(uptime_));
}

void ManualClock::advance(double seconds) {
    if (seconds > 0)
        uptime_ += seconds;
}

void ManualClock::setNow(Date date) {
    // Moves the start by the difference, leaving `uptime()` alone: at 60 s of uptime, the start
    // becomes the new date minus 60 s.
    start_ += date - now();
}

} // namespace orvanta
