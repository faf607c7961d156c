#include "OrvantaHostCore/app/MenuRows.h"

#include <QString>
#include <QUrl>

namespace orvanta {
namespace {

using Action = MenuRow::Action;

MenuRow separator() {
    return {.separator = true};
}

MenuRow item(std::string title, Action action) {
    return {.title = std::move(title), .action = action};
}

// A settings page's row; an address that does not parse leaves the row doing nothing.
MenuRow settingsItem(std::string title, const std::string& address) {
    MenuRow row = item(std::move(title), Action::openSettings);
    if (QUrl(QString::fromStdString(address), QUrl::StrictMode).isValid())
        row.url = address;
    return row;
}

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
                   LaunchAgentStatus agent)
    : icon(iconOf(status)) {
    const std::string text = status.menuText();
    accessibilityLabel = "Orvanta Host, " + text;

    rows.push_back({.title = text, .enabled = false});
    if (status.isConnected())
        rows.push_back(item("End Session", Action::disconnect));
    if (!status.missing.empty()) {
        rows.push_back(separator());
        for (const auto permission : status.missingInOrder())
            rows.push_back(settingsItem(title(permission), settingsURL(permission)));
    }
    if (const auto restartWarning = warning(status.restart)) {
        rows.push_back(separator());
        rows.push_back(settingsItem(*restartWarning, settingsURL(status.restart)));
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
            rows.push_back(
                item("Start at Login — Allow in System Settings…", Action::openLoginSettings));
        } else {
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
    std::string text =
        "Your devices can't reach this Mac until you open Orvanta Host again from Applications.";
    if (agent == LaunchAgentStatus::enabled)
        text += " It also starts by itself when you log in.";
    return text;
}

} // namespace orvanta
