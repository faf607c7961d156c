#pragma once

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaKit/pairing/SafetyWords.h"
#include "OrvantaKit/trust/DeviceKind.h"

#include <optional>
#include <string>
#include <variant>

namespace orvanta {

// The state of Add a Device as the application shows it; the server reports each move through
// `onPairingChange`. A value; any thread.
struct PairingProgress {
    // A code is open and shown; it runs out at `expires`.
    struct Waiting {
        Date expires;
        bool operator==(const Waiting&) const = default;
    };
    // A device claimed the code and proved it; the owner compares the words and decides.
    struct Confirming {
        std::string name; // cleaned
        std::optional<DeviceKind> kind;
        SafetyWords::Words words;
        // Whether the device came through the rendezvous service rather than the local network.
        bool throughInternet = false;
        bool operator==(const Confirming&) const = default;
    };
    // The owner allowed; the device's completion has not arrived yet.
    struct Allowed {
        std::string name;
        bool operator==(const Allowed&) const = default;
    };
    // The device was added to the device list.
    struct Paired {
        std::string name;
        bool operator==(const Paired&) const = default;
    };
    // The pairing ended without adding the device.
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    // The code ran out; nothing was added.
    struct Expired {
        bool operator==(const Expired&) const = default;
    };
    // The device list has no room; nothing was added.
    struct Full {
        bool operator==(const Full&) const = default;
    };

    using Value = std::variant<Waiting, Confirming, Allowed, Paired, Stopped, Expired, Full>;
    Value value;

    PairingProgress(Value v) : value(std::move(v)) {}
    template <class Case> PairingProgress(Case c) : value(std::move(c)) {}

    template <class Case> const Case* as() const { return std::get_if<Case>(&value); }
    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }

    bool operator==(const PairingProgress&) const = default;
};

} // namespace orvanta
