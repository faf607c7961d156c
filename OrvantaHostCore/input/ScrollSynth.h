#pragma once

#include "OrvantaHostCore/environment/InputTypes.h"
#include "OrvantaKit/wire/ChannelMessage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvanta {

// Turns the device's trackpad gestures (phase messages and running totals, which may arrive late,
// twice or not at all) into the Mac's continuous scroll steps, and after a fling coasts on with
// momentum of its own. Pure: time comes in as the seconds since the last coast step. A value;
// the session's motion input keeps one on the main thread.
struct ScrollSynth {
    struct Coast {
        double vx = 0; // points per second
        double vy = 0;
        double carryX = 0; // fractions of a point not yet posted
        double carryY = 0;
        bool begun = false;
    };
    struct Posted {
        std::int32_t x = 0;
        std::int32_t y = 0;
    };

    // A fling slower than this, in points per second, stops where the finger left.
    static constexpr double coastFrom = 60;
    // A coast slower than this has come to rest.
    static constexpr double restBelow = 10;
    // Each millisecond the coast keeps this much of its speed.
    static constexpr double decayPerMillisecond = 0.998;
    // Totals and velocities beyond this many display sides are a broken or hostile device.
    static constexpr double largestTotal = 100;

    std::optional<std::int64_t> current;
    std::int64_t newest = -1;
    std::int64_t seq = -1;
    Posted posted;
    std::optional<Coast> coast;

    std::vector<ScrollEvent> begin(std::int64_t gesture);
    // The gesture's running totals in display widths and heights, on a display of w × h points.
    std::vector<ScrollEvent> motion(double x, double y, double w, double h);
    std::vector<ScrollEvent> phase(const ScrollPhase& message, double w, double h);
    std::vector<ScrollEvent> stop();
    std::vector<ScrollEvent> coastStep(double elapsed);

    // A real number as a 32-bit integer: truncated toward zero, held within the type's range; 0
    // for NaN. Every real the synth posts passes through here.
    static std::int32_t toInt32(double value);
};

} // namespace orvanta
