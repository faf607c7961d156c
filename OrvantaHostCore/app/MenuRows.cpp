/*
 * Builds the whole status menu from one status value: the icon is picked first, then the rows are
 * appended from top to bottom in the order they are shown. Groups that depend on the status add
 * their separator together with their rows, so an absent group leaves no doubled separator. The
 * helpers that make a row leave the fields they don't set at their defaults.
 */
#include "OrvantaHostCore/app/MenuRows.h"

namespace orvanta {
namespace {

using Action = MenuRow::Action;

MenuRow separator() {
    return {.separator = true};
}

MenuRow item(std::string title, Action action) {
    return {.title = std::move(title), .action = action};
}

// A settings page's row; where nothing opens the page, the line alone, disabled.
MenuRow settingsItem(std::string title, SettingsPage page, const SettingsOpener& opens) {
    // Tested for emptiness first, because calling an empty `std::function` throws. The disabled
    // row keeps the default action, `none`, and has no page.
    if (!opens || !opens(page))
        return {.title = std::move(title), .enabled = false};
    MenuRow row = item(std::move(title), Action::openSettings);
    row.page = page;
    return row;
}

// A connection wins over everything that needs attention, so a viewed computer shows `beingViewed`
// even with a permission missing. The restart state isn't looked at: on its own it adds a line to
// the menu but leaves the icon idle.
StatusIconKind iconOf(const HostStatus& status) {
    if (status.isConnected())
        return StatusIconKind::beingViewed;
    const bool attention =
        !status.missing.empty() || status.devicesUnverifiable || status.identityMovedHere ||
        status.listOlderThanSeen ||
        std::holds_alternative<HostStatus::Connection::AdvertiseFailed>(status.connection.value);
    return attention ? StatusIconKind::warning : StatusIconKind::idle;
}

} // namespace

MenuRows::MenuRows(const HostStatus& status, bool setupComplete, bool installed,
                   LaunchAgentStatus agent, const SettingsOpener& opens, bool restartKept)
    : icon(iconOf(status)) {
    const std::string text = status.menuText();
    accessibilityLabel = "Orvanta Host, " + text;

    rows.push_back({.title = text, .enabled = false});
    if (!status.canLock)
        rows.push_back({.title = nothingLocks, .enabled = false});
    if (status.isConnected())
        rows.push_back(item("End Session", Action::disconnect));
    if (!status.missing.empty()) {
        rows.push_back(separator());
        for (const auto permission : status.missingInOrder())
            rows.push_back(settingsItem(title(permission), settingsPage(permission), opens));
    }
    // `restartKept` silences only this line; the missing permissions above are still listed.
    if (const auto restartWarning = warning(status.restart); restartWarning && !restartKept) {
        rows.push_back(separator());
        rows.push_back(settingsItem(*restartWarning, settingsPage(status.restart), opens));
    }
    rows.push_back(separator());
    if (!setupComplete)
        rows.push_back(item("Finish Setting Up…", Action::showSetup));
    rows.push_back(item("Add a Device…", Action::showAddDevice));
    rows.push_back(item("Devices with Access…", Action::showDevices));
    rows.push_back(separator());
    rows.push_back(item("Session History…", Action::showHistory));
    rows.push_back(item("Cover Message…", Action::showCoverMessage));
    if (installed) {
        if (agent == LaunchAgentStatus::requiresApproval) {
            // Nothing here asks for that approval: the line says so, and offers nothing.
            rows.push_back({.title = "Start at Login — waiting for approval", .enabled = false});
        } else {
            // The same item and action are offered whether the agent is enabled or not; only the
            // check mark tells the two apart.
            MenuRow login = item("Start at Login", Action::toggleLogin);
            login.checked = agent == LaunchAgentStatus::enabled;
            rows.push_back(login);
        }
    }
    rows.push_back(separator());
    rows.push_back(item("About Orvanta Host", Action::showAbout));
    rows.push_back(item("What's New…", Action::showWhatsNew));
    MenuRow quit = item("Quit Orvanta Host", Action::quit);
    quit.key = "q";
    rows.push_back(quit);
}

std::string QuitConfirmation::informativeText(LaunchAgentStatus agent) {
    std::string text = "Your devices can't reach this computer until you start Orvanta Host again.";
    if (agent == LaunchAgentStatus::enabled)
        text += " It also starts by itself when you log in.";
    return text;
}

} // namespace orvanta
