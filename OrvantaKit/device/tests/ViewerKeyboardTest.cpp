/*
 * Follows key events from a viewer's window until they become presses for the other Mac, each a
 * usage number with down or up. WindowKeyboard remembers the modifiers and keys it has pressed,
 * brings the modifiers in line with an event's flags first, and then handles the key. An empty
 * optional means the event was not taken, whereas an empty list means it was taken with nothing to
 * send. The remaining tests cover the commands, the Return choice and the system shortcut capture
 * built around those presses.
 */
#include "OrvantaKit/device/ViewerKeyboard.h"

#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

using Kind = WindowKeyboard::Kind;
using Press = WindowKeyboard::Press;
using Presses = std::optional<std::vector<Press>>;
using Space = MacSpaceCommand::Case;

// These are the general modifier flags. The small bits added to them in the tests, such as 0x2000,
// tell the left key from the right one.
constexpr std::uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;
constexpr std::uint16_t aKey = 0, fKey = 3, mKey = 46, capsKey = 57, f13Key = 105;

WindowKeyboard::Event key(Kind kind, std::uint16_t code, std::uint64_t flags = 0,
                          std::optional<std::string> characters = std::nullopt,
                          bool repeat = false) {
    return WindowKeyboard::Event{kind, code, flags, repeat, std::move(characters)};
}

TEST(WindowKeyboard, ModifierFlagsBecomeLeftOrRightPresses) {
    struct Row {
        std::uint64_t flags;
        std::vector<Press> presses;
    };
    // Each row starts from nothing held.
    const Row rows[] = {
        {control | 0x2000, {{228, true}}},
        {control, {{224, true}}},
        {control | 0x1 | 0x2000, {{224, true}, {228, true}}},
        {shift | 0x4 | command | 0x8, {{227, true}, {229, true}}},
        {option | 0x40 | 0x20, {{226, true}, {230, true}}},
        {0x2000 | 0x8, {}}, // device bits without their flag hold nothing
    };
    for (const auto& row : rows) {
        WindowKeyboard keyboard;
        EXPECT_EQ(keyboard.modifierPresses(row.flags), row.presses) << std::hex << row.flags;
    }
    WindowKeyboard keyboard;
    keyboard.modifierPresses(control | 0x2000);
    // Releases come before new presses: 228 goes up, then 225 and 227 go down. In the other order
    // the other Mac would briefly see all three held.
    EXPECT_EQ(keyboard.modifierPresses(shift | command),
              (std::vector<Press>{{228, false}, {225, true}, {227, true}}));
    EXPECT_EQ(keyboard.modifierPresses(0), (std::vector<Press>{{225, false}, {227, false}}));
    EXPECT_TRUE(keyboard.held.empty());
}

TEST(WindowKeyboard, KeysFollowTheirModifiersAndAreReleasedOnce) {
    WindowKeyboard keyboard;
    EXPECT_EQ(keyboard.presses(key(Kind::flagsChanged, 56, shift | 0x2)),
              Presses(std::vector<Press>{{225, true}}));
    EXPECT_EQ(keyboard.presses(key(Kind::down, aKey, shift | 0x2, "A")),
              Presses(std::vector<Press>{{4, true}}));
    // A repeat of a held key is taken but sends nothing, as the key is already down there.
    EXPECT_EQ(keyboard.presses(key(Kind::down, aKey, shift | 0x2, "A", true)),
              Presses(std::vector<Press>{}));
    // The flags are already clear when the key comes up, so shift is released first and the key
    // after it.
    EXPECT_EQ(keyboard.presses(key(Kind::up, aKey, 0, "a")),
              Presses(std::vector<Press>{{225, false}, {4, false}}));
    // The key is no longer held, so a second release is refused. The same goes for a repeat whose
    // first press was not seen; neither leaves a trace in the state.
    EXPECT_EQ(keyboard.presses(key(Kind::up, aKey)), std::nullopt);
    EXPECT_EQ(keyboard.presses(key(Kind::down, fKey, 0, "f", true)), std::nullopt);
    EXPECT_EQ(keyboard, WindowKeyboard{});
}

TEST(WindowKeyboard, CapsLockAlwaysTogglesOnce) {
    WindowKeyboard keyboard;
    // Caps Lock reports a change of flags and not a press and a release, so both changes, on and
    // off, become a full press and release and nothing stays held.
    for (std::uint64_t flags : {std::uint64_t{0x10000}, std::uint64_t{0}})
        EXPECT_EQ(keyboard.presses(key(Kind::flagsChanged, capsKey, flags)),
                  Presses(std::vector<Press>{{57, true}, {57, false}}));
    EXPECT_TRUE(keyboard.held.empty());
}

TEST(WindowKeyboard, TheViewerKeepsItsOwnShortcuts) {
    struct Row {
        std::uint16_t code;
        std::uint64_t flags;
        const char* characters;
        bool viewers;
    };
    // The modifiers must match exactly: F goes with control and command, and fails once shift or
    // option is added; A and M need option as well. Letter case does not matter, as the row with
    // "A" shows, and side bits are not what makes the second row fail.
    const Row rows[] = {
        {fKey, control | command, "f", true},
        {fKey, control | command | 0x1 | 0x8, "\x06", false}, // characters decide, not the key
        {aKey, control | option | command, "A", true},
        {mKey, control | option | command, "m", true},
        {fKey, shift | control | command, "F", false},
        {fKey, control | option | command, "f", false},
        {mKey, control | command, "m", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(WindowKeyboard::isViewerShortcut(row.characters, row.flags), row.viewers)
            << row.characters;
        WindowKeyboard keyboard;
        const auto presses = keyboard.presses(key(Kind::down, row.code, row.flags, row.characters));
        // A shortcut the viewer keeps must give an empty optional, so that the window can act on
        // it and the other Mac does not receive it.
        EXPECT_EQ(presses.has_value(), !row.viewers) << row.characters;
    }
    EXPECT_FALSE(WindowKeyboard::isViewerShortcut(std::nullopt, control | command));
}

TEST(WindowKeyboard, KeysWithoutAUsageSendOnlyTheirModifiers) {
    WindowKeyboard keyboard;
    // This key has no usage to send, but the command flag that came with it is new and still goes
    // out. The repeat and the release bring no new flags, so they are not taken.
    EXPECT_EQ(keyboard.presses(key(Kind::down, f13Key, command)),
              Presses(std::vector<Press>{{227, true}}));
    EXPECT_EQ(keyboard.presses(key(Kind::down, f13Key, command, std::nullopt, true)), std::nullopt);
    EXPECT_EQ(keyboard.presses(key(Kind::up, f13Key, command)), std::nullopt);
    EXPECT_EQ(keyboard.presses(key(Kind::down, f13Key, control | command, "f")), std::nullopt);
}

TEST(WindowKeyboard, SpaceCommandsLetGoOfModifiersFirst) {
    WindowKeyboard keyboard;
    keyboard.presses(key(Kind::flagsChanged, 55, command));
    keyboard.presses(key(Kind::down, aKey, command, "a"));
    // The held command key has to go up first, or the other Mac would receive command together
    // with control and the arrow. Control, 224, is then wrapped around the arrow, 79.
    EXPECT_EQ(
        keyboard.spacePresses(Space::nextSpace),
        (std::vector<Press>{{227, false}, {224, true}, {79, true}, {79, false}, {224, false}}));
    EXPECT_TRUE(keyboard.held.empty());
    // Only modifiers are let go. The letter stays held, so its own release is still accepted
    // later.
    EXPECT_EQ(keyboard.heldKeys, (std::set<std::int64_t>{4}));
    // No modifiers are held any more, so this time there is no release at the front.
    EXPECT_EQ(keyboard.spacePresses(Space::appExpose),
              (std::vector<Press>{{224, true}, {81, true}, {81, false}, {224, false}}));
}

TEST(WindowKeyboard, ReleaseAllLeavesNothingHeld) {
    WindowKeyboard keyboard;
    keyboard.presses(key(Kind::down, 11, shift | option, "B"));
    keyboard.presses(key(Kind::down, aKey, shift | option, "A"));
    // Keys go up before modifiers, each group in rising order: 4 comes before 5 although the key
    // for 5 was pressed first.
    EXPECT_EQ(keyboard.releaseAll(),
              (std::vector<Press>{{4, false}, {5, false}, {225, false}, {226, false}}));
    EXPECT_EQ(keyboard, WindowKeyboard{});
}

TEST(MacSpaceCommand, SwipesAndArrows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A swipe must be longer than 40: exactly 40 does nothing and 41 counts. Both directions add
    // to the length, as 30 and -30 are each too short alone but give about 42.4 together. Equal
    // parts count as vertical, and negative dy is up.
    const std::tuple<double, double, std::optional<MacSpaceCommand>> rows[] = {
        {-40, 0, std::nullopt},           {-41, 0, Space::nextSpace}, {41, 0, Space::previousSpace},
        {30, -30, Space::missionControl}, {0, 41, Space::appExpose},  {nan, 100, std::nullopt},
    };
    for (const auto& [dx, dy, command] : rows)
        EXPECT_EQ(MacSpaceCommand::swipe(dx, dy), command) << dx << ", " << dy;
    std::vector<std::int64_t> arrows;
    for (const auto& command : MacSpaceCommand::allCases())
        arrows.push_back(command.usage());
    EXPECT_EQ(arrows, (std::vector<std::int64_t>{80, 79, 82, 81}));
}

TEST(MacEditCommand, Keys) {
    using Keys = MacEditCommand::Keys;
    // Undo and redo share the key 29 and differ only in the flag.
    EXPECT_EQ(MacEditCommand(MacEditCommand::Case::undo).keys(), (Keys{29, false}));
    EXPECT_EQ(MacEditCommand(MacEditCommand::Case::redo).keys(), (Keys{29, true}));
    EXPECT_EQ(MacEditCommand(MacEditCommand::Case::copy).keys(), (Keys{6, false}));
}

TEST(ReturnKey, ModifierNamesAndTheEffectiveChoice) {
    const ReturnKey standard(ReturnKey::Case::standard);
    const ReturnKey newLine(ReturnKey::Case::newLine);
    using Names = std::vector<std::string>;
    EXPECT_EQ(standard.modifierNames({231, 224}), (Names{"cmd", "ctrl"}));
    EXPECT_EQ(newLine.modifierNames({}), (Names{"shift"}));
    // Names come in a fixed order whatever order the keys have. Left and right shift, 225 and 229,
    // merge into one name, and 4 is dropped because it is not a modifier.
    EXPECT_EQ(standard.modifierNames({229, 230, 225, 4}), (Names{"option", "shift"}));
    // The new-line choice adds shift by itself, so holding shift as well must not list it twice.
    EXPECT_EQ(newLine.modifierNames({225, 228}), (Names{"ctrl", "shift"}));
    EXPECT_EQ(standard.extraModifiers(), Names{});
    EXPECT_EQ(newLine.extraModifiers(), (Names{"shift"}));
    // A held shift turns the standard choice into a new line, while command, 227, leaves it alone.
    EXPECT_EQ(standard.effective({229}), newLine);
    EXPECT_EQ(standard.effective({227}), standard);
    EXPECT_EQ(ReturnKey::fromRawValue("new-line"), newLine);
    EXPECT_EQ(ReturnKey::fromRawValue("return"), standard);
    EXPECT_EQ(ReturnKey::fromRawValue("Return"), std::nullopt);
}

TEST(SystemShortcutCapture, CapturesOnlyWhenEverythingAllows) {
    using Status = SystemShortcutCapture::Status;
    // Being switched off wins over the permission; the permission matters only once capture is
    // wanted.
    EXPECT_EQ(SystemShortcutCapture::status(false, true), Status::off);
    EXPECT_EQ(SystemShortcutCapture::status(true, false), Status::waitingForAccessibility);
    EXPECT_EQ(SystemShortcutCapture::status(true, true), Status::on);
    EXPECT_TRUE(SystemShortcutCapture::needsAccessibility(true, false));
    EXPECT_FALSE(SystemShortcutCapture::needsAccessibility(false, false));
    EXPECT_EQ(SystemShortcutCapture::rescue(true), SystemShortcutCapture::TapRescue::enableAgain);
    EXPECT_EQ(SystemShortcutCapture::rescue(false), SystemShortcutCapture::TapRescue::remove);

    const auto tab = key(Kind::down, 48, command, "\t");
    // Each bit of the mask fills one of the four conditions, so the loop tries all sixteen
    // combinations, and only 15, with all of them true, may capture.
    for (int mask = 0; mask < 16; ++mask) {
        const SystemShortcutCapture capture{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0,
                                            (mask & 8) != 0};
        WindowKeyboard keyboard;
        EXPECT_EQ(capture.isCapturing(), mask == 15);
        EXPECT_EQ(capture.presses(tab, keyboard).has_value(), mask == 15) << mask;
    }
    WindowKeyboard keyboard;
    const SystemShortcutCapture capturing{true, true, true, true};
    // WindowKeyboard would send the command press for this same event, but the capture does not
    // take a key without a usage.
    EXPECT_EQ(capturing.presses(key(Kind::down, f13Key, command), keyboard), std::nullopt);
}

} // namespace
} // namespace orvanta
