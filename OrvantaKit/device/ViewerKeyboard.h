#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The device side's keyboard rules when the device app runs on another Mac: its viewer window's
// key events become HID-usage presses (the "hidkey" message), a few combinations stay the
// viewer's own, system shortcuts may be captured, and the Space, edit and Return commands have
// their keys. Pure values and functions; any thread.

// The four Space commands, each sent as Control with an arrow key, and the swipe choosing one.
class MacSpaceCommand {
public:
    enum class Case { previousSpace, nextSpace, missionControl, appExpose };
    // A two-finger travel must go further than this, in points, to be a swipe.
    static constexpr double swipeDistance = 40;

    constexpr MacSpaceCommand(Case c) : case_(c) {}
    static const std::array<MacSpaceCommand, 4>& allCases();

    Case kind() const { return case_; }
    // The arrow key's usage: Left, Right, Up, Down.
    std::int64_t usage() const;
    // The command a two-finger travel chooses; none up to the swipe distance (and for a travel
    // that is no number).
    static std::optional<MacSpaceCommand> swipe(double dx, double dy);

    bool operator==(const MacSpaceCommand&) const = default;

private:
    Case case_;
};

// Undo, redo and copy as key combinations, each sent with Command held.
class MacEditCommand {
public:
    enum class Case { undo, redo, copy };
    struct Keys {
        std::int64_t usage = 0;
        bool withShift = false;
        bool operator==(const Keys&) const = default;
    };

    constexpr MacEditCommand(Case c) : case_(c) {}
    Case kind() const { return case_; }
    Keys keys() const;

    bool operator==(const MacEditCommand&) const = default;

private:
    Case case_;
};

// What the Return key sends: a plain Return, or a new line (Shift-Return). Stored under the
// settings key "returnKey" as its raw text.
class ReturnKey {
public:
    enum class Case { standard, newLine };
    static constexpr std::string_view settingsKey = "returnKey";

    constexpr ReturnKey(Case c) : case_(c) {}

    Case kind() const { return case_; }
    // "return" or "new-line".
    std::string_view rawValue() const;
    static std::optional<ReturnKey> fromRawValue(std::string_view raw);

    // The modifier names the choice adds to a Return: ["shift"] for a new line.
    std::vector<std::string> extraModifiers() const;
    // The "key" message's modifier names for the held modifier usages and this choice, in the
    // order "cmd", "ctrl", "option", "shift", each once.
    std::vector<std::string> modifierNames(const std::set<std::int64_t>& held) const;
    // A new line whenever Shift goes with the Return, else the choice.
    ReturnKey effective(const std::set<std::int64_t>& held) const;

    bool operator==(const ReturnKey&) const = default;

private:
    Case case_;
};

// The key state of one viewer window: which modifiers and keys the Mac has been told are down.
// A value owned by its window.
struct WindowKeyboard {
    enum class Kind { down, up, flagsChanged };

    // One key event of the viewer window.
    struct Event {
        Kind kind = Kind::down;
        std::uint16_t keyCode = 0;
        std::uint64_t flags = 0;
        bool isRepeat = false;
        std::optional<std::string> characters;
    };

    // One "hidkey" message.
    struct Press {
        std::int64_t usage = 0;
        bool down = false;
        bool operator==(const Press&) const = default;
    };

    // One modifier: its flag, and the device bit and usage of its left and right keys.
    struct Side {
        std::uint64_t bit = 0;
        std::int64_t usage = 0;
    };
    struct Modifier {
        std::uint64_t flag = 0;
        Side left;
        Side right;
    };
    static const std::array<Modifier, 4> modifiers;

    static constexpr std::uint64_t shiftFlag = 0x20000;
    static constexpr std::uint64_t controlFlag = 0x40000;
    static constexpr std::uint64_t optionFlag = 0x80000;
    static constexpr std::uint64_t commandFlag = 0x100000;
    static constexpr std::uint16_t capsLockKeyCode = 57;

    std::set<std::int64_t> held;
    std::set<std::int64_t> heldKeys;

    // The presses for an event; none when the event is not the Mac's (the viewer keeps it, or it
    // releases or repeats a key the Mac was never told about).
    std::optional<std::vector<Press>> presses(const Event& event);
    // The presses that bring the Mac's modifiers in line with the flags; flags without device
    // bits count as the left key.
    std::vector<Press> modifierPresses(std::uint64_t flags);
    // Lets go of the held modifiers, then Control with the command's arrow.
    std::vector<Press> spacePresses(MacSpaceCommand command);
    // Releases every held key, then every held modifier.
    std::vector<Press> releaseAll();
    // Control-Command-F and Control-Option-Command-A or -M are the viewer's own.
    static bool isViewerShortcut(const std::optional<std::string>& characters, std::uint64_t flags);

    bool operator==(const WindowKeyboard&) const = default;
};

// Whether the viewer also captures the shortcuts the local Mac would act on, through an event tap.
struct SystemShortcutCapture {
    enum class Status { off, waitingForAccessibility, on };
    enum class TapRescue { enableAgain, remove };
    static constexpr std::string_view settingsKey = "sendSystemShortcuts";

    bool switchOn = false;
    bool trusted = false;
    bool pictureHasKeyboard = false;
    bool appActive = false;

    static Status status(bool switchOn, bool trusted);
    static bool needsAccessibility(bool switchOn, bool trusted);
    // The tap runs only while all four hold.
    bool isCapturing() const;
    // The window's presses for a caught event; none unless capturing and the key has a usage.
    std::optional<std::vector<WindowKeyboard::Press>> presses(const WindowKeyboard::Event& event,
                                                              WindowKeyboard& keyboard) const;
    static TapRescue rescue(bool keep);

    bool operator==(const SystemShortcutCapture&) const = default;
};

} // namespace orvanta
