#pragma once

#include "OrvantaKit/history/SessionEnd.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvanta {

// The device side's reading of a Mac's "bye": its reason word and "by" name, and two facts the
// device knows, turned into what the app does next. A value; any thread.
struct MacGoodbye {
    // Another device uses the Mac; this one may ask it to hand over.
    struct AskToTakeOver {
        std::optional<std::string> device;
        bool operator==(const AskToTakeOver&) const = default;
    };
    struct Declined {
        std::optional<std::string> by;
        bool operator==(const Declined&) const = default;
    };
    struct Ended {
        SessionEnd end = SessionEnd::macDisconnected;
        std::optional<std::string> by;
        // This device was removed from the Mac's device list.
        bool unpaired = false;
        bool operator==(const Ended&) const = default;
    };
    // A passing failure: try again.
    struct Retry {
        bool operator==(const Retry&) const = default;
    };
    using Outcome = std::variant<AskToTakeOver, Declined, Ended, Retry>;

    // Reads a goodbye. The reason word is matched exactly; the name is cleaned as a device name
    // and kept only where an outcome carries one; `removed` (the removal was proven) counts only
    // for "removed".
    MacGoodbye(std::optional<std::string_view> reason, std::optional<std::string_view> by,
               bool sessionRunning, bool removed);

    Outcome outcome;

    bool operator==(const MacGoodbye&) const = default;
};

} // namespace orvanta
