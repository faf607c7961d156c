/*
 * Turns the host's status values into the words and answers the application shows. The functions
 * hold no state: each result follows from the value and, for times, from the locale and time zone
 * passed in. The menu line and the activity line both test the alternatives of a variant in turn,
 * so the order of the tests decides which fact wins when several hold. Menu texts are full
 * sentences for the owner, while the activity line is a short state word with an optional count.
 */
#include "OrvantaHostCore/environment/HostStatus.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace orvanta {
namespace {

// The time of day alone, as the locale writes it briefly ("9:41 AM").
std::string shortTime(Date date, const QLocale& locale, const QTimeZone& zone) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(milliseconds, zone);
    return locale.toString(moment.time(), QLocale::ShortFormat).toStdString();
}

} // namespace

std::string title(HostPermission permission) {
    switch (permission) {
    case HostPermission::screenRecording:
        return "Grant Screen Recording — required to share the screen";
    case HostPermission::accessibility:
        return "Grant Accessibility — devices can see but not control this computer";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new permission lacks a title.
    return "";
}

SettingsPage settingsPage(HostPermission permission) {
    return permission == HostPermission::accessibility ? SettingsPage::accessibility
                                                       : SettingsPage::privacy;
}

std::optional<std::string> warning(RestartReadiness readiness) {
    switch (readiness) {
    case RestartReadiness::ready:
        return std::nullopt;
    case RestartReadiness::autoLoginOff:
        return "Turn on automatic login — otherwise this computer is unreachable after it restarts";
    case RestartReadiness::fileVaultBlocksAutoLogin:
        return "After this computer restarts, it's unreachable until someone logs in (its disk is "
               "encrypted)";
    }
    return std::nullopt;
}

SettingsPage settingsPage(RestartReadiness) {
    // Automatic login is switched on where the desktop keeps its users.
    return SettingsPage::users;
}

std::string HostStatus::menuText() const {
    return menuText(QLocale::system(), QTimeZone::systemTimeZone());
}

std::string HostStatus::menuText(const QLocale& locale, const QTimeZone& zone) const {
    // A live connection outranks every problem below, so a missing permission or a doubtful device
    // list stays out of this line while a device is viewing.
    if (const auto* connected = std::get_if<Connection::Connected>(&connection.value)) {
        std::string text = "Being viewed from " + connected->device;
        if (liveSince)
            text += " since " + shortTime(*liveSince, locale, zone);
        return text;
    }
    // These problems come before the starting and waiting texts, which would otherwise hide them;
    // with several at once only the first is named.
    if (missing.contains(HostPermission::screenRecording))
        return "Needs Screen Recording permission";
    if (identityMovedHere)
        return "Orvanta moved here from another computer. Add your devices again with Add a "
               "Device….";
    if (devicesUnverifiable)
        return "This computer's device list can't be checked, so no device can connect. Add your "
               "devices again.";
    if (listOlderThanSeen)
        return "This computer's list of devices is older than one it used before. Check Devices "
               "with Access.";
    if (std::holds_alternative<Connection::Starting>(connection.value))
        return "Starting…";
    if (std::holds_alternative<Connection::Waiting>(connection.value))
        return pairedDevices != 0 ? "Waiting for a device"
                                  : "No devices can reach this computer yet";
    // Only this alternative is left by now. One added to the variant without its own branch above
    // would make std::get throw here.
    const auto& failed = std::get<Connection::AdvertiseFailed>(connection.value);
    return "Can't advertise on the network (" + failed.reason + ") — retrying in " +
           std::to_string(failed.retryInSeconds) + " s";
}

std::vector<HostPermission> HostStatus::missingInOrder() const {
    std::vector<HostPermission> inOrder;
    // Walks the fixed list rather than the set, so a permission left out of that list would never
    // be shown, even when missing.
    for (const auto permission : allHostPermissions) {
        if (missing.contains(permission))
            inOrder.push_back(permission);
    }
    return inOrder;
}

bool HostStatus::isConnected() const {
    return std::holds_alternative<Connection::Connected>(connection.value);
}

bool HostStatus::canShareScreen() const {
    return !missing.contains(HostPermission::screenRecording);
}

bool HostStatus::allWell() const {
    // Starting and waiting both count as well, even with no paired devices; the restart readiness
    // is not considered.
    return missing.empty() && !devicesUnverifiable && !identityMovedHere && !listOlderThanSeen &&
           !std::holds_alternative<Connection::AdvertiseFailed>(connection.value);
}

bool HostStatus::keepsCheckingPermissions(bool setupVisible) const {
    return setupVisible || !missing.empty();
}

std::string HostActivity::stateLine() const {
    if (std::holds_alternative<Live>(value))
        return "live";
    if (std::holds_alternative<Grace>(value))
        return "grace";
    if (const auto* owed = std::get_if<Owed>(&value))
        return "owed " + std::to_string(owed->windows);
    // Idle is the last alternative, so std::get relies on the three tests above.
    const auto waiting = std::get<Idle>(value).awayWindows;
    // A count of zero or below gives the bare word, so "idle 0" is never written.
    if (waiting <= 0)
        return "idle";
    return "idle " + std::to_string(waiting) +
           " window(s) wait for a monitor that isn't plugged in";
}

} // namespace orvanta
