#pragma once

#include "OrvantaHostCore/environment/HostStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// Whether the launch agent starts the host at login; every state but these two counts as not
// enabled.
enum class LaunchAgentStatus { notEnabled, enabled, requiresApproval };

// The picture on the status item.
enum class StatusIconKind {
    // No device uses the Mac.
    idle,
    // A device is connected.
    beingViewed,
    // Something needs the owner's attention: the warning symbol.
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
        openLoginSettings,
        showAbout,
        showWhatsNew,
        quit,
    };

    bool separator = false;
    std::string title{};
    Action action = Action::none;
    bool enabled = true;
    bool checked = false;
    // For `openSettings`: the settings page, absent when its text is not a URL.
    std::optional<std::string> url{};
    // The key pressed with Command; empty for none.
    std::string key{};

    bool operator==(const MenuRow&) const = default;
};

// The status item as plain data, rebuilt from scratch whenever anything it shows changes: its
// picture, its accessibility label and the rows of its menu. The application renders it. Pure.
struct MenuRows {
    MenuRows(const HostStatus& status, bool setupComplete, bool installed, LaunchAgentStatus agent);

    StatusIconKind icon;
    // "Orvanta Host, " and the status's first line.
    std::string accessibilityLabel;
    std::vector<MenuRow> rows;
};

// The question asked before quitting.
namespace QuitConfirmation {

inline constexpr const char* message = "Quit Orvanta Host?";
inline constexpr const char* quitButton = "Quit";
inline constexpr const char* cancelButton = "Cancel";
// Says that the host starts again at login only while the launch agent is enabled.
std::string informativeText(LaunchAgentStatus agent);

} // namespace QuitConfirmation

} // namespace orvanta
