/*
 * Recognises Control with an arrow, names the Space command it stands for and picks out the keys
 * that call for a text-focus check. Physical keys arrive as usages and go through update first,
 * which maintains the held modifiers that wantsFocusCheck then reads. Typed keys arrive as names
 * together with their modifiers and need no state. SpaceKeyCheck words the outcome of a switch
 * from the Space values before and after it.
 */
#include "OrvantaKit/input/SpaceShortcut.h"

#include "OrvantaKit/input/KeyTranslation.h"

#include <algorithm>

namespace orvanta {
namespace {

constexpr std::int64_t rightArrow = 79;
constexpr std::int64_t leftArrow = 80;
constexpr std::int64_t downArrow = 81;
constexpr std::int64_t upArrow = 82;
constexpr std::int64_t escape = 41;
constexpr std::int64_t tab = 43;

bool isControl(std::int64_t usage) {
    return usage == 224 || usage == 228;
}

bool isCommand(std::int64_t usage) {
    return usage == 227 || usage == 231;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool SpaceShortcut::update(std::int64_t usage, bool down) {
    // Modifiers only change the held set and are never a shortcut themselves. Caps Lock has no
    // flag in modifierUsageFlag, so it is not recorded and doesn't spoil a shortcut.
    if (modifierUsageFlag(usage)) {
        if (down)
            held.insert(usage);
        else
            held.erase(usage);
        return false;
    }
    if (!down || !commandForUsage(usage))
        return false;
    // all_of is true for an empty set, so without the first test a bare arrow would count. Both
    // Controls (224 and 228) pass; Control with Shift (224 and 225) does not.
    return !held.empty() && std::all_of(held.begin(), held.end(), isControl);
}

bool SpaceShortcut::wantsFocusCheck(std::int64_t usage, bool down) const {
    if (!down || modifierUsageFlag(usage))
        return false;
    if (usage == escape || usage == tab)
        return true;
    // One Command key is enough here, whatever other modifiers are held with it.
    return std::any_of(held.begin(), held.end(), isCommand);
}

std::optional<SpaceShortcut::MacSpaceCommand> SpaceShortcut::commandForUsage(std::int64_t usage) {
    switch (usage) {
    case leftArrow:
        return MacSpaceCommand::previousSpace;
    case rightArrow:
        return MacSpaceCommand::nextSpace;
    case upArrow:
        return MacSpaceCommand::missionControl;
    case downArrow:
        return MacSpaceCommand::appExpose;
    default:
        return std::nullopt;
    }
}

std::optional<SpaceShortcut::MacSpaceCommand>
SpaceShortcut::commandForKey(const std::optional<std::string>& key) {
    if (!key)
        return std::nullopt;
    if (*key == "left")
        return MacSpaceCommand::previousSpace;
    if (*key == "right")
        return MacSpaceCommand::nextSpace;
    if (*key == "up")
        return MacSpaceCommand::missionControl;
    if (*key == "down")
        return MacSpaceCommand::appExpose;
    return std::nullopt;
}

bool SpaceShortcut::isTypedShortcut(const std::optional<std::string>& key,
                                    const std::vector<std::string>& modifiers) {
    // The whole list must equal the single name, so "ctrl" with "shift", or "ctrl" given twice, is
    // no shortcut.
    return modifiers == std::vector<std::string>{"ctrl"} && commandForKey(key).has_value();
}

bool SpaceShortcut::typedWantsFocusCheck(const std::optional<std::string>& key,
                                         const std::vector<std::string>& modifiers) {
    if (contains(modifiers, "cmd"))
        return true;
    return key && (*key == "tab" || *key == "escape");
}

namespace SpaceKeyCheck {

bool checks(SpaceShortcut::MacSpaceCommand command) {
    using MacSpaceCommand = SpaceShortcut::MacSpaceCommand;
    return command == MacSpaceCommand::previousSpace || command == MacSpaceCommand::nextSpace;
}

std::optional<std::string> line(SpaceShortcut::MacSpaceCommand command,
                                std::optional<std::uint64_t> before,
                                std::optional<std::uint64_t> after) {
    using MacSpaceCommand = SpaceShortcut::MacSpaceCommand;
    if (!checks(command))
        return std::nullopt;
    const std::string name =
        command == MacSpaceCommand::nextSpace ? "Next Space" : "Previous Space";
    // Must come before the comparison, which reads both values. One missing value already leaves
    // the outcome unknown.
    if (!before || !after)
        return "host: " + name +
               " — macOS doesn't say which Space shows, so whether it moved is unknown";
    if (*before == *after)
        return "host: " + name +
               " — the device's display stayed on its Space: macOS didn't act on the keys";
    return "host: " + name + " — the device's display moved to another Space";
}

} // namespace SpaceKeyCheck

} // namespace orvanta
