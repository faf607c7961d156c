/*
 * Turns two snapshots of inbound video counters into one text line. Totals::read picks the
 * counters out of a statistics entry; line() chooses a base, either the earlier snapshot or all
 * zeros, and takes each figure from the growth since that base. Growth then becomes a rate, a
 * plain difference or an average. Nothing is kept between calls, so the caller holds on to the
 * earlier snapshot and passes it back in.
 */
#include "OrvantaKit/stats/ReceivedVideoLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvanta::ReceivedVideoLine {

namespace {

// A count for the line: cut to a whole number; anything not finite counts as 0, and values past
// the range of a count are held at its ends.
std::int64_t whole(double value) {
    if (!std::isfinite(value))
        return 0;
    constexpr double largest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::clamp(std::trunc(value), -largest, largest));
}

std::string decimal(double value) {
    return std::to_string(whole(value));
}

} // namespace

Totals Totals::read(const StatsEntry& inbound) {
    const auto read = [&](std::string_view key) { return inbound.number(key).value_or(0); };
    // The values fill the struct by position, so this order must match the order in which Totals
    // declares its fields.
    return Totals{read("framesReceived"),
                  read("framesDecoded"),
                  read("framesDropped"),
                  read("freezeCount"),
                  read("totalFreezesDuration"),
                  read("jitterBufferDelay"),
                  read("jitterBufferEmittedCount"),
                  read("packetsLost"),
                  read("nackCount"),
                  read("pliCount"),
                  read("bytesReceived")};
}

const Totals& Totals::zero() {
    static const Totals zero;
    return zero;
}

std::string line(const std::optional<std::string>& codec, const Totals& current,
                 const std::optional<Totals>& previous, double seconds) {
    // A fall in either counter is enough. Going from 5000 frames to 90 counts as 90 new frames,
    // not as none. A fall in another counter does not restart the base.
    const bool restarted = previous && (previous->framesReceived > current.framesReceived ||
                                        previous->bytes > current.bytes);
    const Totals& base = previous && !restarted ? *previous : Totals::zero();
    // A difference that is not a finite number (a broken counter) counts as no growth.
    const auto grown = [&](double Totals::*field) {
        // Two infinite snapshots subtract to NaN, so the difference is tested rather than its
        // operands.
        const double difference = current.*field - base.*field;
        return std::isfinite(difference) && difference > 0 ? difference : 0.0;
    };
    const auto perSecond = [&](double Totals::*field) {
        return seconds > 0 ? decimal(grown(field) / seconds) : std::string("0");
    };

    // Average wait per emitted frame: 3.24 s more delay over 180 more frames gives 18 ms. The
    // guard also covers a count that stood still, fell or is NaN, and so avoids dividing by zero.
    const double emitted = current.bufferEmitted - base.bufferEmitted;
    const double buffer =
        emitted > 0 ? std::round(grown(&Totals::bufferSeconds) / emitted * 1000) : 0;
    // Bytes to megabits per second: 3,525,000 bytes in 3 s give 9.4.
    const double rate = seconds > 0 ? grown(&Totals::bytes) * 8 / seconds / 1'000'000 : 0;

    return "video in: " + codec.value_or("?") + " received=" + perSecond(&Totals::framesReceived) +
           "/s decoded=" + perSecond(&Totals::framesDecoded) +
           "/s dropped=" + decimal(grown(&Totals::framesDropped)) +
           " freezes=" + decimal(grown(&Totals::freezes)) + " (" +
           printfNumber("%.1f", grown(&Totals::freezeSeconds)) + "s) buffer=" + decimal(buffer) +
           "ms lost=" + decimal(grown(&Totals::packetsLost)) +
           " nack=" + decimal(grown(&Totals::nacks)) + " pli=" + decimal(grown(&Totals::plis)) +
           " rate=" + printfNumber("%.1f", rate) + "Mbit/s";
}

} // namespace orvanta::ReceivedVideoLine
