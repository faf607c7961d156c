#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <optional>
#include <variant>

namespace orvanta {

// How the device app carries out an administrative action on trust relative to the session in
// progress: on a connection of its own, after disconnecting the session, or on a connection of
// its own that also ends the session. A value; the rule is pure; any thread.
class AdminRoute {
public:
    enum Value {
        ownConnection,
        disconnectAndReview,
        ownConnectionEndingTheSession,
    };

    // Remove a device, named by its X9.63 key bytes, from a Mac's device list.
    struct Remove {
        Bytes key;
        bool operator==(const Remove&) const = default;
    };
    // Forget what the X9.63 key bytes identify.
    struct Forget {
        Bytes key;
        bool operator==(const Forget&) const = default;
    };
    struct Pair {
        bool operator==(const Pair&) const = default;
    };
    // Equal when the same case with the same key bytes.
    using Action = std::variant<Remove, Forget, Pair>;

    // The route for `action` while the session of the device with `sessionKey` is in progress;
    // none when there is no session.
    static AdminRoute route(const Action& action, const std::optional<Bytes>& sessionKey);

    constexpr AdminRoute(Value value) : value(value) {}
    Value value;
    bool operator==(const AdminRoute&) const = default;
};

} // namespace orvanta
