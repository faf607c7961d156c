/*
 * Checks how Control with an arrow is recognised as a Space shortcut, which keys ask for a focus
 * check, and what the log line says after a Space command. Device keys arrive as usage numbers
 * through update, which remembers the held modifiers, so a modifier has to be sent before the key
 * it goes with. Typed keys arrive as names with their modifiers and go through static functions
 * that keep no state.
 */
#include "OrvantaKit/input/SpaceShortcut.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(SpaceShortcut, ControlAloneWithAnArrowIsAShortcut) {
    struct Case {
        std::vector<std::int64_t> modifiers;
        std::int64_t key;
        bool shortcut;
    };
    // Either Control key will do, and so will both together; Shift beside Control, Command in its
    // place or no modifier at all spoils the shortcut. Usage 4 is a letter, so Control with it is
    // none either.
    const Case cases[] = {
        {{224}, 80, true},  {{228}, 82, true}, {{224, 228}, 79, true}, {{224, 225}, 79, false},
        {{227}, 80, false}, {{}, 80, false},   {{224}, 4, false},
    };
    for (const auto& c : cases) {
        SpaceShortcut keys;
        for (const auto usage : c.modifiers)
            EXPECT_FALSE(keys.update(usage, true));
        EXPECT_EQ(keys.update(c.key, true), c.shortcut) << c.key;
        EXPECT_FALSE(keys.update(c.key, false));
    }

    SpaceShortcut released;
    released.update(224, true);
    released.update(224, false);
    EXPECT_FALSE(released.update(80, true));
    // The arrow pressed last was not added: after Control's release nothing is held.
    EXPECT_TRUE(released.held.empty());
}

TEST(SpaceShortcut, CommandsByUsageAndByName) {
    EXPECT_EQ(SpaceShortcut::commandForUsage(80), SpaceShortcut::MacSpaceCommand::previousSpace);
    EXPECT_EQ(SpaceShortcut::commandForUsage(79), SpaceShortcut::MacSpaceCommand::nextSpace);
    EXPECT_EQ(SpaceShortcut::commandForUsage(82), SpaceShortcut::MacSpaceCommand::missionControl);
    EXPECT_EQ(SpaceShortcut::commandForUsage(81), SpaceShortcut::MacSpaceCommand::appExpose);
    EXPECT_EQ(SpaceShortcut::commandForUsage(83), std::nullopt);
    EXPECT_EQ(SpaceShortcut::commandForKey("right"), SpaceShortcut::MacSpaceCommand::nextSpace);
    // Names are matched by case, and below "ctrl" is accepted where "control" is not.
    EXPECT_EQ(SpaceShortcut::commandForKey("Right"), std::nullopt);
    EXPECT_EQ(SpaceShortcut::commandForKey(std::nullopt), std::nullopt);

    EXPECT_TRUE(SpaceShortcut::isTypedShortcut("right", {"ctrl"}));
    EXPECT_FALSE(SpaceShortcut::isTypedShortcut("right", {"ctrl", "shift"}));
    EXPECT_FALSE(SpaceShortcut::isTypedShortcut("right", {"control"}));
    EXPECT_FALSE(SpaceShortcut::isTypedShortcut("tab", {"ctrl"}));
}

TEST(SpaceShortcut, KeysThatMayMoveTheFocusAskForACheck) {
    SpaceShortcut keys;
    EXPECT_TRUE(keys.wantsFocusCheck(43, true));
    EXPECT_FALSE(keys.wantsFocusCheck(43, false));
    EXPECT_TRUE(keys.wantsFocusCheck(41, true));
    EXPECT_FALSE(keys.wantsFocusCheck(6, true));
    keys.update(227, true);
    EXPECT_FALSE(keys.wantsFocusCheck(227, true));
    // Usage 6 asked for nothing a moment ago; with Command held it does, since a command may move
    // the focus. Command's own press does not.
    EXPECT_TRUE(keys.wantsFocusCheck(6, true));

    EXPECT_TRUE(SpaceShortcut::typedWantsFocusCheck("escape", {}));
    EXPECT_FALSE(SpaceShortcut::typedWantsFocusCheck("esc", {}));
    // With Command even a missing key name asks for the check; with Control it doesn't.
    EXPECT_TRUE(SpaceShortcut::typedWantsFocusCheck(std::nullopt, {"cmd"}));
    EXPECT_FALSE(SpaceShortcut::typedWantsFocusCheck(std::nullopt, {"ctrl"}));
}

TEST(SpaceKeyCheck, TheLineTellsWhetherTheDisplayMoved) {
    using enum SpaceShortcut::MacSpaceCommand;
    EXPECT_EQ(SpaceKeyCheck::line(previousSpace, 1, 2),
              "host: Previous Space — the device's display moved to another Space");
    EXPECT_EQ(SpaceKeyCheck::line(nextSpace, 2, 2),
              "host: Next Space — the device's display stayed on its Space: macOS didn't act on "
              "the keys");
    EXPECT_EQ(SpaceKeyCheck::line(nextSpace, std::nullopt, 2),
              "host: Next Space — macOS doesn't say which Space shows, so whether it moved is "
              "unknown");
    // The two Space numbers differ, but Mission Control isn't a move between Spaces, so there is
    // no line to write.
    EXPECT_EQ(SpaceKeyCheck::line(missionControl, 1, 2), std::nullopt);
    EXPECT_FALSE(SpaceKeyCheck::checks(appExpose));
}

} // namespace
} // namespace orvanta
