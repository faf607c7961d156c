#pragma once

#include "OrvantaKit/support/ReferenceDate.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace orvanta {

// The device side's note of a Mac copy it put on its own pasteboard, and the rule for when that
// copy has lapsed. A value; any thread.
struct MacCopyLapse {
    // A Mac copy stays on the device's pasteboard for two minutes: long enough to paste it, short
    // enough that an old copy doesn't linger there.
    static constexpr std::chrono::duration<double> lapse{120.0};
    // The pasteboard type that marks content as transient.
    static constexpr std::string_view transientType = "org.nspasteboard.TransientType";

    std::int64_t changeCount = 0; // the pasteboard's change count when the copy was written
    ReferenceDate::TimePoint at;  // when it was written

    // True only while the pasteboard still holds that copy (the same change count), and then at
    // once when asked to, else from `lapse` after it was written.
    bool hasLapsed(std::int64_t changeCountNow, bool atOnce, ReferenceDate::TimePoint now) const;

    bool operator==(const MacCopyLapse&) const = default;
};

} // namespace orvanta
