/*
 * Translates between HID keyboard usages, Mac key codes and typed characters, and tracks what is
 * held so that posted events carry matching flags. One table, built on first use, serves both
 * directions: usages index it directly, and key codes are searched in an inverse made from it.
 * KeyboardState::press looks the usage up there, then handles Caps Lock, the other modifiers and
 * plain keys in separate ways. KeyboardState::releaseAll turns whatever is still held into release
 * events.
 */
#include "OrvantaKit/input/KeyTranslation.h"

#include <algorithm>
#include <array>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <utility>

namespace orvanta {
namespace {

// Usages of the keyboard page run up to the right Command key; no key lies above it.
constexpr std::int64_t usageCount = 232;

// Key codes for consecutive usages, starting at first. The run {4, {0, 11, 8, ...}} gives usage 4
// code 0, usage 5 code 11 and usage 6 code 8, so inserting or dropping a code shifts all those
// after it in the run.
struct UsageRun {
    std::int64_t first;
    std::initializer_list<std::uint16_t> keyCodes;
};

using UsageTable = std::array<std::optional<std::uint16_t>, usageCount>;

const UsageTable& usageKeyCodes() {
    static const UsageTable table = [] {
        const UsageRun runs[] = {
            {4, {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                 45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6}},
            {30, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29}},
            {40, {36, 53, 51, 48, 49, 27, 24, 33, 30, 42, 42, 41, 39, 50, 43, 47, 44}},
            {57, {57}},
            {58, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}},
            {74, {115, 116, 117, 119, 121}},
            {79, {124, 123, 125, 126}},
            {88, {76}},
            {100, {10}},
            {224, {59, 56, 58, 55, 62, 60, 61, 54}},
        };
        // Entries start out empty rather than zero, because 0 is a real key code (that of usage 4)
        // and could not mark a usage without a key.
        UsageTable out{};
        for (const auto& run : runs) {
            std::int64_t usage = run.first;
            for (std::uint16_t code : run.keyCodes)
                out[static_cast<std::size_t>(usage++)] = code;
        }
        return out;
    }();
    return table;
}

// A flags-changed event from a key code this one releases every modifier at once.
constexpr std::uint16_t leftShiftKeyCode = 56;

constexpr std::array<std::pair<char, std::int64_t>, 14> unshiftedCharacterUsages = {{
    {' ', 44},
    {'-', 45},
    {'=', 46},
    {'[', 47},
    {']', 48},
    {'\\', 49},
    {';', 51},
    {'\'', 52},
    {'`', 53},
    {',', 54},
    {'.', 55},
    {'/', 56},
    {'\n', 40},
    {'\t', 43},
}};

constexpr std::array<std::pair<char, std::int64_t>, 21> shiftedCharacterUsages = {{
    {'!', 30}, {'@', 31}, {'#', 32}, {'$', 33}, {'%', 34}, {'^', 35}, {'&', 36},
    {'*', 37}, {'(', 38}, {')', 39}, {'_', 45}, {'+', 46}, {'{', 47}, {'}', 48},
    {'|', 49}, {':', 51}, {'"', 52}, {'~', 53}, {'<', 54}, {'>', 55}, {'?', 56},
}};

// The position gives the usage, counted from 30, which is why 0 comes last: '1' at position 0 is
// usage 30 and '0' at position 9 is usage 39.
constexpr std::string_view digitCharacters = "1234567890";

std::optional<std::int64_t> usageOf(std::string_view character, const auto& table) {
    // Refuses empty input, on which front() would be undefined, and characters that take several
    // bytes in UTF-8.
    if (character.size() != 1)
        return std::nullopt;
    for (const auto& [c, usage] : table)
        if (c == character.front())
            return usage;
    return std::nullopt;
}

} // namespace

std::optional<std::uint16_t> hidUsageKeyCode(std::int64_t usage) {
    // Both bounds are tested on the full signed value before the cast, since -1 would turn into a
    // huge index. The last valid usage is 231.
    if (usage < 0 || usage >= usageCount)
        return std::nullopt;
    return usageKeyCodes()[static_cast<std::size_t>(usage)];
}

std::optional<KeyModifiers> modifierUsageFlag(std::int64_t usage) {
    switch (usage) {
    case 224:
    case 228:
        return KeyModifiers::control;
    case 225:
    case 229:
        return KeyModifiers::shift;
    case 226:
    case 230:
        return KeyModifiers::option;
    case 227:
    case 231:
        return KeyModifiers::command;
    default:
        return std::nullopt;
    }
}

KeyModifiers keyCodeExtraFlags(std::uint16_t keyCode) {
    switch (keyCode) {
    case 76:
        return KeyModifiers::numericPad;
    case 123:
    case 124:
    case 125:
    case 126:
        // Arrows carry both bits: 0x200000 | 0x800000 = 0xA00000.
        return KeyModifiers::numericPad | KeyModifiers::function;
    case 114:
    case 115:
    case 116:
    case 117:
    case 119:
    case 121:
    case 122:
    case 120:
    case 99:
    case 118:
    case 96:
    case 97:
    case 98:
    case 100:
    case 101:
    case 109:
    case 103:
    case 111:
        return KeyModifiers::function;
    default:
        return {};
    }
}

std::optional<std::int64_t> hidUsageForKeyCode(std::uint16_t keyCode) {
    // Derived from the forward table, so the two directions cannot drift apart. Key code 42, for
    // example, belongs to usages 49 and 50 and answers 49.
    static const std::map<std::uint16_t, std::int64_t> inverse = [] {
        std::map<std::uint16_t, std::int64_t> out;
        // Ascending usages, and the first one in stays: the smaller usage wins a shared code.
        for (std::int64_t usage = 0; usage < usageCount; ++usage)
            if (const auto code = hidUsageKeyCode(usage))
                out.emplace(*code, usage);
        return out;
    }();
    const auto found = inverse.find(keyCode);
    if (found == inverse.end())
        return std::nullopt;
    return found->second;
}

std::optional<CharacterUsage> hidUsageForCharacter(std::string_view character) {
    const icu::UnicodeString given = icu::UnicodeString::fromUTF8(
        icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
    icu::UnicodeString lowered = given;
    lowered.toLower(icu::Locale::getRoot());
    if (lowered.length() == 1 && lowered[0] >= u'a' && lowered[0] <= u'z') {
        const bool upper = given.countChar32() == 1 && u_isUUppercase(given.char32At(0));
        // Letters lie in alphabetical order from usage 4: 'a' is 97 and 97 - 93 = 4, 'z' is 122
        // and gives 29.
        return CharacterUsage{static_cast<std::int64_t>(lowered[0]) - 93, upper};
    }
    if (character.size() == 1) {
        const auto digit = digitCharacters.find(character.front());
        if (digit != std::string_view::npos)
            return CharacterUsage{30 + static_cast<std::int64_t>(digit), false};
    }
    if (const auto usage = usageOf(character, unshiftedCharacterUsages))
        return CharacterUsage{*usage, false};
    if (const auto usage = usageOf(character, shiftedCharacterUsages))
        return CharacterUsage{*usage, true};
    return std::nullopt;
}

std::optional<MacKeyEvent> KeyboardState::press(std::int64_t usage, bool down) {
    const auto keyCode = hidUsageKeyCode(usage);
    if (!keyCode)
        return std::nullopt;
    // Caps Lock is a toggle, not a held key: each press flips its flag, the release yields no
    // event, and it enters neither held collection, so releaseAll has nothing to release for it.
    if (usage == HIDUsage::capsLock) {
        if (!down)
            return std::nullopt;
        flags = flags.contains(KeyModifiers::capsLock) ? flags - KeyModifiers::capsLock
                                                       : flags | KeyModifiers::capsLock;
        return MacKeyEvent{*keyCode, MacKeyEvent::Kind::flagsChanged, flags};
    }
    if (const auto flag = modifierUsageFlag(usage)) {
        if (down)
            heldModifiers[usage] = *flag;
        else
            heldModifiers.erase(usage);
        // The flags are rebuilt from all held modifiers instead of clearing one bit. With both
        // Shift keys down (225 and 229), releasing 225 must leave shift set because 229 still
        // contributes it. Caps Lock is carried over since the map doesn't hold it.
        KeyModifiers next = flags & KeyModifiers::capsLock;
        for (const auto& [held, heldFlag] : heldModifiers)
            next.insert(heldFlag);
        flags = next;
        return MacKeyEvent{*keyCode, MacKeyEvent::Kind::flagsChanged, flags};
    }
    // A repeated press leaves the set as it is but still yields another down event, and releasing
    // a key that was not held still yields an up event.
    if (down)
        heldKeys.insert(*keyCode);
    else
        heldKeys.erase(*keyCode);
    return MacKeyEvent{*keyCode, down ? MacKeyEvent::Kind::down : MacKeyEvent::Kind::up,
                       flagsForKeyCode(*keyCode, flags)};
}

std::vector<MacKeyEvent> KeyboardState::releaseAll() {
    std::vector<MacKeyEvent> events;
    // Plain keys go up first, while flags still include the held modifiers; then a single
    // flags-changed event drops all modifiers together. A second call in a row returns no events.
    for (std::uint16_t keyCode : heldKeys)
        events.push_back(
            MacKeyEvent{keyCode, MacKeyEvent::Kind::up, flagsForKeyCode(keyCode, flags)});
    heldKeys.clear();
    if (!heldModifiers.empty()) {
        heldModifiers.clear();
        flags = flags & KeyModifiers::capsLock;
        events.push_back(MacKeyEvent{leftShiftKeyCode, MacKeyEvent::Kind::flagsChanged, flags});
    }
    return events;
}

KeyModifiers KeyboardState::flagsForKeyCode(std::uint16_t keyCode, KeyModifiers adding) {
    return adding | keyCodeExtraFlags(keyCode);
}

} // namespace orvanta
