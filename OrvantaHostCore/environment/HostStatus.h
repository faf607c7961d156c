#pragma once

#include "OrvantaHostCore/runtime/Clock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

class QLocale;
class QTimeZone;

namespace orvanta {

// A permission the host needs.
enum class HostPermission { screenRecording, accessibility };

// Every permission, in the order menus and lists show them.
inline constexpr std::array allHostPermissions{HostPermission::screenRecording,
                                               HostPermission::accessibility};
// The menu item that asks for the permission.
std::string title(HostPermission permission);

// A page of the desktop's own settings. Which program opens it, if any, is found at run time.
enum class SettingsPage { privacy, accessibility, users };

// The settings page that grants it.
SettingsPage settingsPage(HostPermission permission);

// Whether the computer comes back by itself after a restart.
enum class RestartReadiness { ready, autoLoginOff, fileVaultBlocksAutoLogin };

// The menu item that warns of it; nothing when the computer is ready.
std::optional<std::string> warning(RestartReadiness readiness);
// The settings page of the login options.
SettingsPage settingsPage(RestartReadiness readiness);

// The host's status as the application shows it: its menu's first line, icon and warnings, and
// the setup window's facts. A value; the application keeps the current one. Main thread.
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

    Connection connection = Connection::starting();
    // Permissions not granted.
    std::set<HostPermission> missing{};
    RestartReadiness restart = RestartReadiness::ready;
    // Devices in the signed device list.
    std::int64_t pairedDevices = 0;
    // The stored device list can't be verified, so no device can connect.
    bool devicesUnverifiable = false;
    // The identity key replaced one made on another Mac: the application was moved here.
    bool identityMovedHere = false;
    // The stored device list is older than one this Mac has seen before.
    bool listOlderThanSeen = false;
    // When the current connection became `connected`.
    std::optional<Date> liveSince{};
    // Something can lock the session when a device's session ends (logind, a screensaver);
    // where nothing can, the menu and the setup window say so.
    bool canLock = true;
    // A device can unlock this desktop's lock screen: only then do the windows promise it.
    bool unlockOffered = true;

    // The menu's first line; a connection's time of day in the system's locale and time zone.
    std::string menuText() const;
    std::string menuText(const QLocale& locale, const QTimeZone& zone) const;
    // `missing` in the order permissions are listed.
    std::vector<HostPermission> missingInOrder() const;
    bool isConnected() const;
    bool canShareScreen() const;
    // No permission missing, the device list sound and the advert working.
    bool allWell() const;
    // Whether the permissions are read again every few seconds: while setup shows, or while one
    // is missing.
    bool keepsCheckingPermissions(bool setupVisible) const;

    bool operator==(const HostStatus&) const = default;
};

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

    // Live wins over grace, grace over windows owed; otherwise idle with the windows that wait
    // for a monitor.
    static HostActivity of(bool live, bool grace, std::int64_t owed, std::int64_t waiting) {
        if (live)
            return {Live{}};
        if (grace)
            return {Grace{}};
        if (owed > 0)
            return {Owed{owed}};
        return {Idle{waiting}};
    }
    // Idle, whatever windows wait for a monitor that is not plugged in.
    bool isIdle() const { return std::holds_alternative<Idle>(value); }
    // The one line of the host-state file: "live", "grace", "owed 2", "idle", or "idle 3
    // window(s) wait for a monitor that isn't plugged in".
    std::string stateLine() const;

    bool operator==(const HostActivity&) const = default;
};

// The rule that installs a staged update only while the host is idle, at most once a run. A
// value; the server keeps one and asks it whenever an update is staged or the activity changes.
struct HostUpdateGate {
    enum class Answer { wait, install };

    bool updates = false;
    HostActivity activity;
    bool staged = false;
    bool installing = false;

    // An update was downloaded: install at once when the host is idle.
    Answer stage() {
        staged = true;
        return startIfIdle();
    }
    // The activity changed: a staged update installs once the host is idle.
    Answer activityChanged(HostActivity to) {
        activity = to;
        return staged ? startIfIdle() : Answer::wait;
    }
    // The install that was started did not happen: nothing is staged or installing any more, so
    // devices are let in again and the next download starts over.
    void notInstalled() {
        staged = false;
        installing = false;
    }

    bool operator==(const HostUpdateGate&) const = default;

private:
    Answer startIfIdle() {
        if (!updates || installing || !activity.isIdle())
            return Answer::wait;
        installing = true;
        return Answer::install;
    }
};

} // namespace orvanta
