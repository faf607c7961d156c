#pragma once

#include <chrono>
#include <memory>

namespace orvanta {

// A point in wall time, as records on disk and signed messages carry it.
using Date = std::chrono::system_clock::time_point;

// "Never" for fields that hold when something last happened: 1 January 1901, before anything the
// host records yet close enough that its distance to today fits the clock's nanosecond count.
inline constexpr Date distantPast{std::chrono::seconds(-2'177'452'800)};

// Where the engine reads the time: wall time for dates it records, and a monotonic count of
// seconds for durations, which never jumps when the user changes the clock. Injected through
// HostEnvironment so that tests run on virtual time. Any thread.
class Clock {
public:
    virtual ~Clock() = default;

    virtual Date now() const = 0;
    // Seconds on a monotonic clock with an arbitrary origin.
    virtual double uptime() const = 0;

    // The system's clocks.
    static std::shared_ptr<Clock> live();
};

// A clock that moves only when told to; the manual scheduler moves it as it runs due work.
// Main thread (the test's thread).
class ManualClock final : public Clock {
public:
    // 1 January 2024, so dates in tests are recognisable and far from the epoch.
    static constexpr std::chrono::seconds defaultStart{1'704'067'200};

    explicit ManualClock(Date start = Date(defaultStart)) : start_(start) {}

    Date now() const override;
    double uptime() const override { return uptime_; }

    // Moves both clocks forward; a negative step is ignored, as time never runs backwards.
    void advance(double seconds);
    // Sets the wall clock alone, as when the user changes the date.
    void setNow(Date date);

private:
    // Wall time is derived from the one count of seconds, so many small steps add up exactly.
    Date start_;
    double uptime_ = 0;
};

} // namespace orvanta
