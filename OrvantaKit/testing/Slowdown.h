#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

namespace orvanta::testing {

// How many times slower this run is than a quiet machine with cores to spare: the one factor
// scripts/test sets from what slows the run (the sanitizers, few cores, the load) and exports as
// ORVANTA_TEST_SLOWDOWN. A test's real-time deadlines are the quiet machine's, scaled by it;
// without the variable (a test run by hand) they stay as written. Any thread.
inline double slowdown() {
    // A factor beyond this is a typo, and would turn a hung test into one that never ends.
    constexpr double most = 20;
    static const double factor = [] {
        const char* text = std::getenv("ORVANTA_TEST_SLOWDOWN");
        if (text == nullptr)
            return 1.0;
        char* end = nullptr;
        const double read = std::strtod(text, &end);
        if (end == text || *end != '\0' || !(read >= 1))
            return 1.0;
        return read < most ? read : most;
    }();
    return factor;
}

// A deadline of `seconds` on a quiet machine, for this run.
inline double scaled(double seconds) {
    return seconds * slowdown();
}

// The same, as a duration.
inline std::chrono::milliseconds scaledMs(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(scaled(seconds) * 1000));
}

} // namespace orvanta::testing
