#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvanta {

// Recognises the Space shortcuts (Control with an arrow) among the device's keys, by the modifier
// keys it holds, and tells which keys ask for a text-focus check. A value; the server keeps one
// on the main thread.
struct SpaceShortcut {
    // What Control with an arrow does on the Mac, to the display under the pointer. Nested: the
    // device's side has a class of that name, and two types of one name in one program are one
    // too many.
    enum class MacSpaceCommand { previousSpace, nextSpace, missionControl, appExpose };

    // The modifier usages the device holds down.
    std::set<std::int64_t> held;

    // Notes a physical key; true when it is a Space shortcut going down.
    bool update(std::int64_t usage, bool down);
    // Whether the key (after `update`) may have moved the keyboard focus: Escape, Tab, or any key
    // with Command held.
    bool wantsFocusCheck(std::int64_t usage, bool down) const;

    static std::optional<MacSpaceCommand> commandForUsage(std::int64_t usage);
    static std::optional<MacSpaceCommand> commandForKey(const std::optional<std::string>& key);
    static bool isTypedShortcut(const std::optional<std::string>& key,
                                const std::vector<std::string>& modifiers);
    static bool typedWantsFocusCheck(const std::optional<std::string>& key,
                                     const std::vector<std::string>& modifiers);

    bool operator==(const SpaceShortcut&) const = default;
};

// The check whether a Space shortcut moved the device's display to another Space. Pure.
namespace SpaceKeyCheck {
// The system switches Spaces with an animation; a second is enough for it to settle.
inline constexpr double delay = 1.0;
// Only the switches left and right are checked.
bool checks(SpaceShortcut::MacSpaceCommand command);
// The line telling what became of the switch; none for commands that are not checked.
std::optional<std::string> line(SpaceShortcut::MacSpaceCommand command,
                                std::optional<std::uint64_t> before,
                                std::optional<std::uint64_t> after);
} // namespace SpaceKeyCheck

} // namespace orvanta
