#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace orvanta {

// The host's status as the application shows it in its menu.
struct HostStatus {
    // The connection part, which the server reports through `onConnectionChange`.
    struct Connection {
        struct Connected {
            std::string device;
            bool operator==(const Connected&) const = default;
        };
        struct AdvertiseFailed {
            std::string reason;
            std::int64_t retryInSeconds = 0;
            bool operator==(const AdvertiseFailed&) const = default;
        };
        struct Starting {
            bool operator==(const Starting&) const = default;
        };
        struct Waiting {
            bool operator==(const Waiting&) const = default;
        };

        std::variant<Connected, AdvertiseFailed, Starting, Waiting> value;

        static Connection connected(std::string device) { return {Connected{std::move(device)}}; }
        static Connection advertiseFailed(std::string reason, std::int64_t retryInSeconds) {
            return {AdvertiseFailed{std::move(reason), retryInSeconds}};
        }
        static Connection starting() { return {Starting{}}; }
        static Connection waiting() { return {Waiting{}}; }

        bool operator==(const Connection&) const = default;
    };
};

// A permission the host needs.
enum class HostPermission { screenRecording, accessibility };

// Whether the Mac comes back by itself after a restart.
enum class RestartReadiness { ready, autoLoginOff, fileVaultBlocksAutoLogin };

// The host's activity, for outside observers and the update gate: windows owed from before,
// idle (with windows still away from home), a live session, or the grace period.
struct HostActivity {
    struct Owed {
        std::int64_t windows = 0;
        bool operator==(const Owed&) const = default;
    };
    struct Idle {
        std::int64_t awayWindows = 0;
        bool operator==(const Idle&) const = default;
    };
    struct Live {
        bool operator==(const Live&) const = default;
    };
    struct Grace {
        bool operator==(const Grace&) const = default;
    };

    std::variant<Owed, Idle, Live, Grace> value = Idle{};

    bool operator==(const HostActivity&) const = default;
};

// The rule that installs a staged update only while the host is idle.
struct HostUpdateGate {
    bool updates = false;
    HostActivity activity;
    bool staged = false;
    bool installing = false;

    bool operator==(const HostUpdateGate&) const = default;
};

} // namespace orvanta
