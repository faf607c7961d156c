#pragma once

#include "OrvantaKit/stats/StatsTable.h"

#include <optional>
#include <string>

namespace orvanta {

// The device side's "video in: …" line: two snapshots of the inbound video counters turned into
// rates and differences. Pure; any thread.
namespace ReceivedVideoLine {

// How often the device writes the line, in seconds.
inline constexpr double interval = 3.0;

// The inbound video stream's counters; a missing or non-numeric value is 0.
struct Totals {
    double framesReceived = 0; // "framesReceived"
    double framesDecoded = 0;  // "framesDecoded"
    double framesDropped = 0;  // "framesDropped"
    double freezes = 0;        // "freezeCount"
    double freezeSeconds = 0;  // "totalFreezesDuration"
    double bufferSeconds = 0;  // "jitterBufferDelay"
    double bufferEmitted = 0;  // "jitterBufferEmittedCount"
    double packetsLost = 0;    // "packetsLost"
    double nacks = 0;          // "nackCount"
    double plis = 0;           // "pliCount"
    double bytes = 0;          // "bytesReceived"

    static Totals read(const StatsEntry& inbound);
    static const Totals& zero();

    bool operator==(const Totals&) const = default;
};

// The line for the `seconds` since `previous`. Counters lower than the previous snapshot's mean
// a new stream: they count from zero.
std::string line(const std::optional<std::string>& codec, const Totals& current,
                 const std::optional<Totals>& previous, double seconds);

} // namespace ReceivedVideoLine

} // namespace orvanta
