/*
 * Checks the translation between HID usage numbers, Mac key codes and typed characters, and the
 * events a KeyboardState makes from presses and releases. The table tests call free functions that
 * need no state. The others send a sequence of presses through one KeyboardState, where each
 * result depends on the modifiers, keys and Caps Lock left by the calls before it, so the order of
 * the lines matters. Comparing the whole state with an earlier or a fresh one shows that nothing
 * else was left behind.
 */
#include "OrvantaKit/input/KeyTranslation.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Kind = MacKeyEvent::Kind;

MacKeyEvent event(std::uint16_t code, Kind kind, std::uint64_t flags) {
    return MacKeyEvent{code, kind, KeyModifiers{flags}};
}

TEST(KeyTranslation, TableCoversTheKeyboardPageAndNothingElse) {
    struct Row {
        std::int64_t usage;
        std::optional<std::uint16_t> keyCode;
    };
    // The rows sit at the edges of each run of known usages, with the unknown neighbours listed
    // further down. Usages 49 and 50 share key code 42, which is why the inverse table has to
    // choose between them.
    const Row rows[] = {
        {4, 0},
        {29, 6},
        {30, 18},
        {39, 29},
        {40, 36},
        {49, 42},
        {50, 42},
        {56, 44},
        {57, 57},
        {58, 122},
        {69, 111},
        {74, 115},
        {78, 121},
        {79, 124},
        {82, 126},
        {88, 76},
        {100, 10},
        {224, 59},
        {231, 54},
        {0, std::nullopt},
        {3, std::nullopt},
        {70, std::nullopt},
        {73, std::nullopt},
        {83, std::nullopt},
        {87, std::nullopt},
        {89, std::nullopt},
        {99, std::nullopt},
        {101, std::nullopt},
        {223, std::nullopt},
        {232, std::nullopt},
        {-4, std::nullopt},
        // Usages travel as 64-bit numbers: one whose low 32 bits read 4 is still no "a".
        {4294967300, std::nullopt},
        {(std::int64_t{1} << 62) + 4, std::nullopt},
    };
    int known = 0;
    for (const auto& row : rows)
        EXPECT_EQ(hidUsageKeyCode(row.usage), row.keyCode) << row.usage;
    // The rows are only samples; counting the hits from -1 to 299 catches an entry added or
    // dropped between them.
    for (std::int64_t usage = -1; usage < 300; ++usage)
        known += hidUsageKeyCode(usage).has_value();
    EXPECT_EQ(known, 85);
}

TEST(KeyTranslation, LeftAndRightModifiersAreHeldApart) {
    KeyboardState state;
    EXPECT_EQ(state.press(225, true), event(56, Kind::flagsChanged, 0x20000));
    EXPECT_EQ(state.press(229, true), event(60, Kind::flagsChanged, 0x20000));
    // Both Shift keys stand behind the one flag 0x20000, so letting go of the left one keeps it
    // set while the right is down. Only the last release clears it.
    EXPECT_EQ(state.press(225, false), event(56, Kind::flagsChanged, 0x20000));
    EXPECT_EQ(state.press(229, false), event(60, Kind::flagsChanged, 0));
    EXPECT_EQ(state, KeyboardState{});
}

TEST(KeyTranslation, KeysCarryTheHeldFlagsAndTheirOwn) {
    KeyboardState state;
    state.press(57, true);
    state.press(227, true);
    // Caps Lock (0x10000) and Command (0x100000) make 0x110000. The keys below add their own bits
    // to that: 0xA00000 for the arrow, 0x800000 for F1 and 0x200000 for the keypad's Enter.
    EXPECT_EQ(state.press(4, true), event(0, Kind::down, 0x110000));
    EXPECT_EQ(state.press(80, true), event(123, Kind::down, 0xB10000));
    EXPECT_EQ(state.press(58, true), event(122, Kind::down, 0x910000));
    // A release with no press before it still gives an up event.
    EXPECT_EQ(state.press(88, false), event(76, Kind::up, 0x310000));
    // A key's own flags go on its event, never into what the Mac holds.
    EXPECT_EQ(state.flags, KeyModifiers{0x110000});
    // The set holds key codes, not usages, and neither Command nor Caps Lock is in it.
    EXPECT_EQ(state.heldKeys, (std::set<std::uint16_t>{0, 122, 123}));
}

TEST(KeyTranslation, CapsLockTogglesOnItsPressAlone) {
    KeyboardState state;
    EXPECT_EQ(state.press(57, true), event(57, Kind::flagsChanged, 0x10000));
    EXPECT_EQ(state.press(57, false), std::nullopt);
    EXPECT_EQ(state.press(57, true), event(57, Kind::flagsChanged, 0));
    // The second press was never released, yet the state equals a fresh one: Caps Lock lives in
    // the flags alone and is not recorded as held.
    EXPECT_EQ(state, KeyboardState{});
}

TEST(KeyTranslation, UnknownUsagesChangeNothing) {
    KeyboardState state;
    // Control is held first, so the comparison at the end would also notice an unknown usage that
    // cleared something.
    state.press(224, true);
    const KeyboardState before = state;
    for (std::int64_t usage : {std::int64_t{83}, std::int64_t{0}, std::int64_t{4294967300}}) {
        EXPECT_EQ(state.press(usage, true), std::nullopt) << usage;
        EXPECT_EQ(state.press(usage, false), std::nullopt) << usage;
    }
    EXPECT_EQ(state, before);
}

TEST(KeyTranslation, ReleaseAllLetsGoOfKeysThenModifiersAndKeepsCapsLock) {
    for (bool capsLock : {false, true}) {
        KeyboardState state;
        if (capsLock)
            state.press(57, true);
        const std::uint64_t caps = capsLock ? 0x10000 : 0;
        // Pressed in the order 5, 0 but released as 0, 5: the held keys come out in ascending key
        // code.
        state.press(10, true); // key code 5
        state.press(4, true);  // key code 0
        state.press(224, true);
        state.press(228, true);
        // The keys go up while Control's 0x40000 is still set. Then a single flagsChanged event
        // with code 56 drops both Control keys at once and leaves just the Caps Lock bit.
        EXPECT_EQ(state.releaseAll(),
                  (std::vector<MacKeyEvent>{event(0, Kind::up, 0x40000 | caps),
                                            event(5, Kind::up, 0x40000 | caps),
                                            event(56, Kind::flagsChanged, caps)}));
        EXPECT_TRUE(state.heldKeys.empty());
        EXPECT_TRUE(state.heldModifiers.empty());
        EXPECT_EQ(state.flags, KeyModifiers{caps});
        // With nothing held there is nothing to send, even when Caps Lock is on.
        EXPECT_TRUE(state.releaseAll().empty());
    }
}

TEST(KeyTranslation, InverseTablePrefersTheSmallerUsage) {
    EXPECT_EQ(hidUsageForKeyCode(42), 49);
    EXPECT_EQ(hidUsageForKeyCode(0), 4);
    EXPECT_EQ(hidUsageForKeyCode(54), 231);
    EXPECT_EQ(hidUsageForKeyCode(114), std::nullopt); // Help has a code but no usage
    for (std::int64_t usage = 0; usage < 232; ++usage) {
        const auto code = hidUsageKeyCode(usage);
        // Usage 50 can't make the round trip, since its key code 42 leads back to 49.
        if (code && usage != 50) {
            EXPECT_EQ(hidUsageForKeyCode(*code), usage) << usage;
        }
    }
}

TEST(KeyTranslation, CharactersFindTheirUsageAndShift) {
    struct Row {
        std::string_view character;
        std::optional<CharacterUsage> usage;
    };
    // Characters on the same key share a usage and differ in the shift flag, as "/" and "?" do
    // with 56. Accented letters, the euro sign, the empty string and strings of two characters
    // have no usage.
    const Row rows[] = {
        {"a", CharacterUsage{4, false}},
        {"A", CharacterUsage{4, true}},
        {"z", CharacterUsage{29, false}},
        {"1", CharacterUsage{30, false}},
        {"0", CharacterUsage{39, false}},
        {"?", CharacterUsage{56, true}},
        {"/", CharacterUsage{56, false}},
        {"\n", CharacterUsage{40, false}},
        {"\t", CharacterUsage{43, false}},
        {" ", CharacterUsage{44, false}},
        {"|", CharacterUsage{49, true}},
        {"\\", CharacterUsage{49, false}},
        {"~", CharacterUsage{53, true}},
        {"\"", CharacterUsage{52, true}},
        // The Kelvin sign lower-cases to "k" and is a capital.
        {"\u212A", CharacterUsage{14, true}},
        {"\u00E9", std::nullopt},
        {"\u00C9", std::nullopt},
        {"ab", std::nullopt},
        {"", std::nullopt},
        {"\u20AC", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(hidUsageForCharacter(row.character), row.usage) << row.character;
}

} // namespace
} // namespace orvanta
