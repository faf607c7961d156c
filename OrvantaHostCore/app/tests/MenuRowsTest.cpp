/*
 * Builds menus from hand-made statuses and checks their rows, icon and actions. `lines` flattens a
 * menu into short strings so that a test can compare it whole, order and separators included;
 * `row` finds one row by its exact title when its action or page matters. The arguments after the
 * status say whether setup is complete, whether the copy is installed, the launch agent's state
 * and what opens settings pages; without the last, permission lines come out as plain text.
 */
#include "OrvantaHostCore/app/MenuRows.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvanta {
namespace {

using Connection = HostStatus::Connection;
using Action = MenuRow::Action;
using enum HostPermission;

// The rows as short lines: "-" a separator, "[text]" a disabled line, "✓ " a checked item.
std::vector<std::string> lines(const MenuRows& menu) {
    std::vector<std::string> out;
    for (const auto& row : menu.rows) {
        // Tested first, because a separator has `enabled` set by default and would otherwise come
        // out as an empty string.
        if (row.separator)
            out.push_back("-");
        else if (!row.enabled)
            out.push_back("[" + row.title + "]");
        else
            out.push_back((row.checked ? "✓ " : "") + row.title);
    }
    return out;
}

// Throws when no title matches, which fails the test with the title in the message. The reference
// points into `menu.rows`, so the menu must outlive it; of two rows with the same title the first
// is found.
const MenuRow& row(const MenuRows& menu, const std::string& title) {
    const auto found = std::find_if(menu.rows.begin(), menu.rows.end(),
                                    [&](const MenuRow& r) { return r.title == title; });
    if (found == menu.rows.end())
        throw std::runtime_error("no row " + title);
    return *found;
}

TEST(MenuRows, AConnectedDeviceShowsBeingViewedAndEndSessionEvenWithAPermissionMissing) {
    // Setup is complete and the copy isn't installed, so neither "Finish Setting Up…" nor "Start
    // at Login" is expected. No opener is passed, which turns the permission line into disabled
    // text.
    const MenuRows menu({.connection = Connection::connected("Alice's iPad"),
                         .missing = {accessibility},
                         .pairedDevices = 1},
                        true, false, LaunchAgentStatus::notEnabled);
    EXPECT_EQ(menu.icon, StatusIconKind::beingViewed);
    EXPECT_EQ(menu.accessibilityLabel, "Orvanta Host, Being viewed from Alice's iPad");
    EXPECT_EQ(lines(menu), (std::vector<std::string>{
                               "[Being viewed from Alice's iPad]",
                               "End Session",
                               "-",
                               "[Grant Accessibility — devices can see but not control this "
                               "computer]",
                               "-",
                               "Add a Device…",
                               "Devices with Access…",
                               "-",
                               "Session History…",
                               "Cover Message…",
                               "-",
                               "About Orvanta Host",
                               "What's New…",
                               "Quit Orvanta Host",
                           }));
    EXPECT_EQ(row(menu, "End Session").action, Action::disconnect);
    const auto& quit = row(menu, "Quit Orvanta Host");
    EXPECT_EQ(quit.action, Action::quit);
    EXPECT_EQ(quit.key, "q");
}

TEST(MenuRows, TheIconWarnsOnlyWhenSomethingNeedsTheOwnerWhileNobodyIsConnected) {
    struct Case {
        HostStatus status;
        StatusIconKind icon;
    };
    // A restart that needs a login leaves the icon idle, unlike a missing permission, a failed
    // advertisement or any of the three flags. The last case sets a permission and a flag together
    // with a connection, and the connection wins.
    const Case cases[] = {
        {{.connection = Connection::waiting(), .pairedDevices = 1}, StatusIconKind::idle},
        {{.connection = Connection::starting()}, StatusIconKind::idle},
        {{.connection = Connection::waiting(), .restart = RestartReadiness::autoLoginOff},
         StatusIconKind::idle},
        {{.connection = Connection::waiting(), .missing = {accessibility}},
         StatusIconKind::warning},
        {{.connection = Connection::advertiseFailed("D", 5)}, StatusIconKind::warning},
        {{.connection = Connection::waiting(), .devicesUnverifiable = true},
         StatusIconKind::warning},
        {{.connection = Connection::waiting(), .identityMovedHere = true}, StatusIconKind::warning},
        {{.connection = Connection::waiting(), .listOlderThanSeen = true}, StatusIconKind::warning},
        {{.connection = Connection::connected("iPad"),
          .missing = {screenRecording},
          .devicesUnverifiable = true},
         StatusIconKind::beingViewed},
    };
    for (const auto& c : cases) {
        const MenuRows menu(c.status, true, false, LaunchAgentStatus::notEnabled);
        EXPECT_EQ(menu.icon, c.icon) << menu.accessibilityLabel;
        // Looks for the action rather than the title: an item that ends the session must be there
        // exactly when a device is connected, whatever the icon shows.
        const bool ends = std::any_of(menu.rows.begin(), menu.rows.end(), [](const MenuRow& r) {
            return r.action == Action::disconnect;
        });
        EXPECT_EQ(ends, c.status.isConnected()) << menu.accessibilityLabel;
    }
}

TEST(MenuRows, PermissionAndRestartItemsOpenTheirSettings) {
    // The status names accessibility first, yet screen recording is expected on top, both in the
    // status line and among the items: the order shown doesn't follow the order in which the
    // permissions are given here.
    const MenuRows menu({.connection = Connection::waiting(),
                         .missing = {accessibility, screenRecording},
                         .restart = RestartReadiness::fileVaultBlocksAutoLogin},
                        false, false, LaunchAgentStatus::notEnabled,
                        [](SettingsPage) { return true; });
    EXPECT_EQ(lines(menu), (std::vector<std::string>{
                               "[Needs Screen Recording permission]",
                               "-",
                               "Grant Screen Recording — required to share the screen",
                               "Grant Accessibility — devices can see but not control this "
                               "computer",
                               "-",
                               "After this computer restarts, it's unreachable until someone logs "
                               "in (its disk is encrypted)",
                               "-",
                               "Finish Setting Up…",
                               "Add a Device…",
                               "Devices with Access…",
                               "-",
                               "Session History…",
                               "Cover Message…",
                               "-",
                               "About Orvanta Host",
                               "What's New…",
                               "Quit Orvanta Host",
                           }));
    // Row 0 is the status, 1 a separator, 2 and 3 the permissions, 4 a separator and 5 the restart
    // line.
    EXPECT_EQ(menu.rows[2].page, SettingsPage::privacy);
    EXPECT_EQ(menu.rows[3].page, SettingsPage::accessibility);
    EXPECT_EQ(menu.rows[5].page, SettingsPage::users);
    for (const auto index : {2, 3, 5})
        EXPECT_EQ(menu.rows[index].action, Action::openSettings);
}

TEST(MenuRows, ALineWhoseSettingsNothingHereOpensIsTextWithoutAnAction) {
    // The opener knows only the users page, so one menu shows both outcomes: the permission line
    // falls back to text while the restart line stays an item.
    const MenuRows menu({.connection = Connection::waiting(),
                         .missing = {accessibility},
                         .restart = RestartReadiness::autoLoginOff},
                        true, false, LaunchAgentStatus::notEnabled,
                        [](SettingsPage page) { return page == SettingsPage::users; });
    const auto& permission =
        row(menu, "Grant Accessibility — devices can see but not control this computer");
    EXPECT_FALSE(permission.enabled);
    EXPECT_EQ(permission.action, Action::none);
    EXPECT_EQ(permission.page, std::nullopt);
    const auto& restart =
        row(menu, "Turn on automatic login — otherwise this computer is unreachable after it "
                  "restarts");
    EXPECT_TRUE(restart.enabled);
    EXPECT_EQ(restart.page, SettingsPage::users);
    // Without anything that opens settings, no row of the menu leads to one.
    const MenuRows bare({.connection = Connection::waiting(),
                         .missing = {accessibility, screenRecording},
                         .restart = RestartReadiness::autoLoginOff},
                        true, true, LaunchAgentStatus::requiresApproval);
    // Two permissions and a restart warning are present, so the loop does pass over rows that
    // would open settings if an opener were given.
    for (const auto& r : bare.rows)
        EXPECT_NE(r.action, Action::openSettings) << r.title;
}

TEST(MenuRows, StartAtLoginOnlyForAnInstalledCopy) {
    struct Case {
        bool installed;
        LaunchAgentStatus agent;
        std::optional<std::string> line;
        Action action;
    };
    // An empty `line` stands for no row at all: a separator then follows "Cover Message…"
    // directly. A copy that isn't installed gets no row even with the agent enabled.
    const Case cases[] = {
        {false, LaunchAgentStatus::enabled, std::nullopt, Action::none},
        {true, LaunchAgentStatus::notEnabled, "Start at Login", Action::toggleLogin},
        {true, LaunchAgentStatus::enabled, "✓ Start at Login", Action::toggleLogin},
        {true, LaunchAgentStatus::requiresApproval, "[Start at Login — waiting for approval]",
         Action::none},
    };
    for (const auto& c : cases) {
        const MenuRows menu({.connection = Connection::waiting(), .pairedDevices = 1}, true,
                            c.installed, c.agent);
        const auto all = lines(menu);
        const auto coverMessage = std::find(all.begin(), all.end(), "Cover Message…");
        ASSERT_NE(coverMessage, all.end());
        // A row follows in each case, since the constructor ends the menu with a separator and
        // three more items.
        const auto next = *(coverMessage + 1);
        if (!c.line) {
            EXPECT_EQ(next, "-");
            continue;
        }
        EXPECT_EQ(next, *c.line);
        // `lines` gives one string for each row, so a position in `all` is also the position in
        // `menu.rows`.
        EXPECT_EQ(menu.rows[static_cast<std::size_t>(coverMessage - all.begin()) + 1].action,
                  c.action);
    }
}

TEST(MenuRows, WhereNothingCanLockTheStatusLineSaysSoUnderIt) {
    const std::string nothingLocks =
        "[Nothing can lock this computer — it stays unlocked after a session]";
    for (const auto& connection : {Connection::waiting(), Connection::connected("iPad")}) {
        HostStatus status{.connection = connection, .pairedDevices = 1};
        const auto locking = lines(MenuRows(status, true, false, LaunchAgentStatus::notEnabled));
        EXPECT_EQ(std::count(locking.begin(), locking.end(), nothingLocks), 0);
        // Only this flag changes between the two menus, so a difference between them comes from
        // it.
        status.canLock = false;
        const auto unlocked = lines(MenuRows(status, true, false, LaunchAgentStatus::notEnabled));
        ASSERT_GE(unlocked.size(), 2u);
        EXPECT_EQ(unlocked[1], nothingLocks);
        // The rest of the menu is as it was.
        auto rest = unlocked;
        // Taking out the one extra row must give back the first menu, which shows that the line
        // displaces nothing, "End Session" included.
        rest.erase(rest.begin() + 1);
        EXPECT_EQ(rest, locking);
    }
}

TEST(MenuRows, TheQuitQuestionMentionsLoginOnlyWhileTheAgentIsEnabled) {
    const std::string plain =
        "Your devices can't reach this computer until you start Orvanta Host again.";
    // Waiting for approval gives the plain text, like an agent that isn't enabled; only `enabled`
    // adds the second sentence.
    EXPECT_EQ(QuitConfirmation::informativeText(LaunchAgentStatus::enabled),
              plain + " It also starts by itself when you log in.");
    EXPECT_EQ(QuitConfirmation::informativeText(LaunchAgentStatus::notEnabled), plain);
    EXPECT_EQ(QuitConfirmation::informativeText(LaunchAgentStatus::requiresApproval), plain);
}

} // namespace
} // namespace orvanta
