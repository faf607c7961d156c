#include "Orvanta_Host/app/AppWorkspace.h"

#include <gtest/gtest.h>

#include <set>

namespace orvanta {
namespace {

// A PATH holding these programs, each in /usr/bin.
auto installed(std::set<std::string> programs) {
    return [programs = std::move(programs)](const std::string& name) -> std::optional<std::string> {
        if (!programs.contains(name))
            return std::nullopt;
        return "/usr/bin/" + name;
    };
}

TEST(DesktopSettings, TheRunningDesktopsProgramComesFirstAndOnlyAnInstalledOneCounts) {
    struct Case {
        SettingsPage page;
        std::string desktop;
        std::set<std::string> programs;
        std::optional<SettingsProgram> found;
    };
    const std::set<std::string> both{"gnome-control-center", "systemsettings"};
    const Case cases[] = {
        {SettingsPage::users, "ubuntu:GNOME", both,
         SettingsProgram{"GNOME", "/usr/bin/gnome-control-center", {"user-accounts"}}},
        {SettingsPage::users, "KDE", both,
         SettingsProgram{"KDE", "/usr/bin/systemsettings", {"kcm_sddm"}}},
        // Another desktop: the first installed, in the table's order.
        {SettingsPage::accessibility,
         "XFCE",
         {"systemsettings"},
         SettingsProgram{"KDE", "/usr/bin/systemsettings", {"kcm_access"}}},
        {SettingsPage::users,
         "X-Cinnamon",
         {"lightdm-settings"},
         SettingsProgram{"X-Cinnamon", "/usr/bin/lightdm-settings", {}}},
        // Nothing installed, or nothing for that page: no program, so no button.
        {SettingsPage::users, "GNOME", {}, std::nullopt},
        {SettingsPage::privacy, "KDE", {"systemsettings"}, std::nullopt},
        {SettingsPage::accessibility, "", {"xdg-open"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopSettings::find(c.page, c.desktop, installed(c.programs)), c.found)
            << c.desktop << " " << static_cast<int>(c.page);
}

} // namespace
} // namespace orvanta
