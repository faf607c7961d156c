#pragma once

#include "OrvantaHostCore/environment/HostStatus.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// Whether the launch agent starts the host at login; every state but these two counts as not
// enabled.
enum class LaunchAgentStatus { notEnabled, enabled, requiresApproval };

// The picture on the status item.
enum class StatusIconKind {
    // No device uses the computer.
    idle,
    // A device is connected.
    beingViewed,
    // Something needs the owner's attention: the attention picture.
    warning,
};

// One row of the status menu: a separator, a line of text, or an item with an action.
struct MenuRow {
    enum class Action {
        none,
        disconnect,
        openSettings,
        showSetup,
        showAddDevice,
        showDevices,
        showHistory,
        showCoverMessage,
        toggleLogin,
        showAbout,
        showWhatsNew,
        quit,
    };

    bool separator = false;
    std::string title{};
    Action action = Action::none;
    bool enabled = true;
    bool checked = false;
    // For `openSettings`: the desktop's settings page it opens.
    std::optional<SettingsPage> page{};
    // The key pressed with Command; empty for none.
    std::string key{};

    bool operator==(const MenuRow&) const = default;
};

// Whether something on this desktop opens a settings page.
using SettingsOpener = std::function<bool(SettingsPage page)>;

// The status item as plain data, rebuilt from scratch whenever anything it shows changes: its
// picture, its accessibility label and the rows of its menu. A permission or restart line whose
// settings page nothing here opens is shown as a disabled line of text, never as an item that
// leads nowhere. The application renders it. Pure.
struct MenuRows {
    // Under the status line where nothing can lock the session.
    static constexpr const char* nothingLocks =
        "Nothing can lock this computer — it stays unlocked after a session";

    // `restartKept`: the owner chose to keep logging in by hand after a restart (Keep It This
    // Way), so the menu no longer says what a restart costs.
    MenuRows(const HostStatus& status, bool setupComplete, bool installed, LaunchAgentStatus agent,
             const SettingsOpener& opens = nullptr, bool restartKept = false);

    StatusIconKind icon;
    // "Orvanta Host, " and the status's first line.
    std::string accessibilityLabel;
    std::vector<MenuRow> rows;
};

// The question asked before quitting.
namespace QuitConfirmation {

// The alert's title: the application's name.
inline constexpr const char* title = "Orvanta Host";
inline constexpr const char* message = "Quit Orvanta Host?";
inline constexpr const char* quitButton = "Quit";
inline constexpr const char* cancelButton = "Cancel";
// Says that the host starts again at login only while the launch agent is enabled.
std::string informativeText(LaunchAgentStatus agent);

} // namespace QuitConfirmation

} // namespace orvanta
