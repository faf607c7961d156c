#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace orvanta {

// Modifier flags as the Mac's key events carry them: each member is one event-flag bit. A value;
// any thread.
struct KeyModifiers {
    std::uint64_t rawValue = 0;

    static const KeyModifiers capsLock;
    static const KeyModifiers shift;
    static const KeyModifiers control;
    static const KeyModifiers option;
    static const KeyModifiers command;
    static const KeyModifiers numericPad;
    static const KeyModifiers function;

    constexpr bool empty() const { return rawValue == 0; }
    constexpr bool contains(KeyModifiers other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr void insert(KeyModifiers other) { rawValue |= other.rawValue; }
    constexpr void remove(KeyModifiers other) { rawValue &= ~other.rawValue; }

    friend constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
        return KeyModifiers{a.rawValue | b.rawValue};
    }
    friend constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) {
        return KeyModifiers{a.rawValue & b.rawValue};
    }
    friend constexpr KeyModifiers operator-(KeyModifiers a, KeyModifiers b) {
        return KeyModifiers{a.rawValue & ~b.rawValue};
    }

    bool operator==(const KeyModifiers&) const = default;
};

inline constexpr KeyModifiers KeyModifiers::capsLock{0x10000};
inline constexpr KeyModifiers KeyModifiers::shift{0x20000};
inline constexpr KeyModifiers KeyModifiers::control{0x40000};
inline constexpr KeyModifiers KeyModifiers::option{0x80000};
inline constexpr KeyModifiers KeyModifiers::command{0x100000};
inline constexpr KeyModifiers KeyModifiers::numericPad{0x200000};
inline constexpr KeyModifiers KeyModifiers::function{0x800000};

// One key event to post on the Mac, after translation from a HID usage.
struct MacKeyEvent {
    enum class Kind { down, up, flagsChanged };

    std::uint16_t keyCode = 0;
    Kind kind = Kind::down;
    KeyModifiers flags;

    bool operator==(const MacKeyEvent&) const = default;
};

// The keyboard as posted on the Mac: which modifier keys and other keys are held and whether Caps
// Lock is on, so that releases, flags and repeats stay consistent. A value; the host keeps the one
// it posts with on the main thread.
struct KeyboardState {
    // What the Mac should see now: Caps Lock when on, plus the flags of every held modifier key.
    KeyModifiers flags;
    // Held modifier keys by HID usage; left and right keys are held apart.
    std::map<std::int64_t, KeyModifiers> heldModifiers;
    // Held key codes of keys that are not modifiers.
    std::set<std::uint16_t> heldKeys;

    // Translates one physical key change and updates the state. Nothing for a usage without a key
    // here (the state is then unchanged; `hidUsageKeyCode` tells it apart) and for the release of
    // Caps Lock.
    std::optional<MacKeyEvent> press(std::int64_t usage, bool down);
    // The events that release every held key and modifier, leaving Caps Lock as it is.
    std::vector<MacKeyEvent> releaseAll();
    // The flags given plus the flags the key carries by itself (arrows, function keys, keypad).
    static KeyModifiers flagsForKeyCode(std::uint16_t keyCode, KeyModifiers adding);

    bool operator==(const KeyboardState&) const = default;
};

// The keyboard page's usages the device side names.
namespace HIDUsage {
inline constexpr std::int64_t capsLock = 57;
inline constexpr std::int64_t leftControl = 224;
inline constexpr std::int64_t leftShift = 225;
inline constexpr std::int64_t leftOption = 226;
inline constexpr std::int64_t leftCommand = 227;
} // namespace HIDUsage

// The tables between HID usages of the keyboard page and the Mac's virtual key codes, one copy for
// the host and the device side. Usages are looked up whole: a number outside the page is no key,
// however its low bits read. Pure; any thread.

// The key code of a usage; none for a usage with no key here.
std::optional<std::uint16_t> hidUsageKeyCode(std::int64_t usage);
// The flag of a modifier key's usage; none for any other usage.
std::optional<KeyModifiers> modifierUsageFlag(std::int64_t usage);
// The flags a key carries by itself: the keypad's Enter, the arrows and the function keys.
KeyModifiers keyCodeExtraFlags(std::uint16_t keyCode);
// The usage of a key code (the smaller one where two usages share a code); none without one.
std::optional<std::int64_t> hidUsageForKeyCode(std::uint16_t keyCode);

// The usage that types one character, and whether Shift goes with it.
struct CharacterUsage {
    std::int64_t usage = 0;
    bool shift = false;
    bool operator==(const CharacterUsage&) const = default;
};
// Letters of either case, digits and a US keyboard's punctuation, space, line feed and tab; none
// for anything else (an accented letter among them).
std::optional<CharacterUsage> hidUsageForCharacter(std::string_view character);

} // namespace orvanta
