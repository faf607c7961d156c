/*
 * Turns a viewer window's key events into presses and releases for the Mac, and picks the keys
 * behind the Space, edit and Return commands. WindowKeyboard keeps two sets, held for modifiers
 * and heldKeys for other keys, which record what its returned presses tell the Mac, so those
 * presses must be sent in order and none dropped. A key event first brings the modifiers in line
 * through modifierPresses, then adds its own key. SystemShortcutCapture passes caught events to
 * the WindowKeyboard it is given.
 */
#include "OrvantaKit/device/ViewerKeyboard.h"

#include "OrvantaKit/input/KeyTranslation.h"

#include <algorithm>
#include <cmath>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvanta {
namespace {

constexpr std::uint64_t modifierFlags = WindowKeyboard::shiftFlag | WindowKeyboard::controlFlag |
                                        WindowKeyboard::optionFlag | WindowKeyboard::commandFlag;

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    return unicode.toUTF8String(out);
}

void append(std::vector<WindowKeyboard::Press>& to,
            const std::vector<WindowKeyboard::Press>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

const std::array<MacSpaceCommand, 4>& MacSpaceCommand::allCases() {
    static const std::array<MacSpaceCommand, 4> all = {Case::previousSpace, Case::nextSpace,
                                                       Case::missionControl, Case::appExpose};
    return all;
}

std::int64_t MacSpaceCommand::usage() const {
    switch (case_) {
    case Case::previousSpace:
        return 80;
    case Case::nextSpace:
        return 79;
    case Case::missionControl:
        return 82;
    case Case::appExpose:
        return 81;
    }
    return 0;
}

std::optional<MacSpaceCommand> MacSpaceCommand::swipe(double dx, double dy) {
    // Written as a negated greater-than so that NaN is turned down along with short travels.
    if (!(std::sqrt(dx * dx + dy * dy) > swipeDistance))
        return std::nullopt;
    // A travel of (-50, 10) is about 51 points long and mostly sideways, so it picks nextSpace.
    // Equal parts count as vertical: (30, 30) is about 42 points and picks appExpose.
    if (std::abs(dx) > std::abs(dy))
        return dx < 0 ? Case::nextSpace : Case::previousSpace;
    return dy < 0 ? Case::missionControl : Case::appExpose;
}

MacEditCommand::Keys MacEditCommand::keys() const {
    // Z and C of the keyboard page.
    constexpr std::int64_t z = 29;
    constexpr std::int64_t c = 6;
    switch (case_) {
    case Case::undo:
        return Keys{z, false};
    case Case::redo:
        return Keys{z, true};
    case Case::copy:
        return Keys{c, false};
    }
    return Keys{};
}

std::string_view ReturnKey::rawValue() const {
    return case_ == Case::standard ? "return" : "new-line";
}

std::optional<ReturnKey> ReturnKey::fromRawValue(std::string_view raw) {
    if (raw == "return")
        return ReturnKey(Case::standard);
    if (raw == "new-line")
        return ReturnKey(Case::newLine);
    return std::nullopt;
}

std::vector<std::string> ReturnKey::extraModifiers() const {
    if (case_ == Case::newLine)
        return {"shift"};
    return {};
}

std::vector<std::string> ReturnKey::modifierNames(const std::set<std::int64_t>& held) const {
    // Left and right keys set the same flag, so 225, 227 and 229 held give just "cmd" and "shift".
    // A new-line choice sets shift from the start.
    bool command = false, control = false, option = false, shift = case_ == Case::newLine;
    for (std::int64_t usage : held) {
        switch (usage) {
        case 224:
        case 228:
            control = true;
            break;
        case 225:
        case 229:
            shift = true;
            break;
        case 226:
        case 230:
            option = true;
            break;
        case 227:
        case 231:
            command = true;
            break;
        default:
            break;
        }
    }
    std::vector<std::string> names;
    if (command)
        names.push_back("cmd");
    if (control)
        names.push_back("ctrl");
    if (option)
        names.push_back("option");
    if (shift)
        names.push_back("shift");
    return names;
}

// modifierNames already counts the choice itself, so one search covers both sources of Shift: a
// standard key with 229 held becomes a new line.
ReturnKey ReturnKey::effective(const std::set<std::int64_t>& held) const {
    const auto names = modifierNames(held);
    if (std::find(names.begin(), names.end(), "shift") != names.end())
        return Case::newLine;
    return *this;
}

const std::array<WindowKeyboard::Modifier, 4> WindowKeyboard::modifiers = {{
    {controlFlag, {0x1, 224}, {0x2000, 228}},
    {shiftFlag, {0x2, 225}, {0x4, 229}},
    {optionFlag, {0x20, 226}, {0x40, 230}},
    {commandFlag, {0x8, 227}, {0x10, 231}},
}};

std::vector<WindowKeyboard::Press> WindowKeyboard::modifierPresses(std::uint64_t flags) {
    std::set<std::int64_t> wanted;
    for (const auto& modifier : modifiers) {
        if ((flags & modifier.flag) == 0)
            continue;
        const bool right = (flags & modifier.right.bit) != 0;
        const bool left = (flags & modifier.left.bit) != 0;
        // The right key stands alone only when its bit is set and the left one's is not: 0x20004
        // gives 229, while 0x20000 has no device bit and gives 225.
        if (right && !left) {
            wanted.insert(modifier.right.usage);
            continue;
        }
        wanted.insert(modifier.left.usage);
        if (right)
            wanted.insert(modifier.right.usage);
    }
    std::vector<Press> out;
    // Releases come before presses: moving from left to right Shift gives 225 up, then 229 down.
    // Both loops need the old held, so it is replaced after them.
    for (std::int64_t usage : held)
        if (!wanted.contains(usage))
            out.push_back(Press{usage, false});
    for (std::int64_t usage : wanted)
        if (!held.contains(usage))
            out.push_back(Press{usage, true});
    held = std::move(wanted);
    return out;
}

// An empty list is not the same as none: the event is then the Mac's, but there is nothing new to
// send.
std::optional<std::vector<WindowKeyboard::Press>> WindowKeyboard::presses(const Event& event) {
    if (event.kind == Kind::flagsChanged) {
        // Each pair toggles Caps Lock on the Mac, whichever way the local light went.
        if (event.keyCode == capsLockKeyCode)
            return std::vector<Press>{{HIDUsage::capsLock, true}, {HIDUsage::capsLock, false}};
        return modifierPresses(event.flags);
    }
    const auto usage = hidUsageForKeyCode(event.keyCode);
    if (!usage) {
        // A key without a usage cannot be sent, but a fresh press of it still brings the modifiers
        // up to date.
        if (event.kind == Kind::up || event.isRepeat ||
            isViewerShortcut(event.characters, event.flags))
            return std::nullopt;
        return modifierPresses(event.flags);
    }
    if (event.kind == Kind::up) {
        if (!heldKeys.contains(*usage))
            return std::nullopt;
        heldKeys.erase(*usage);
        auto out = modifierPresses(event.flags);
        out.push_back(Press{*usage, false});
        return out;
    }
    if (event.isRepeat) {
        if (heldKeys.contains(*usage))
            return std::vector<Press>{};
        return std::nullopt;
    }
    // Tested before any state changes, so a viewer shortcut leaves held and heldKeys untouched and
    // the later key-up of its letter sends nothing.
    if (isViewerShortcut(event.characters, event.flags))
        return std::nullopt;
    auto out = modifierPresses(event.flags);
    out.push_back(Press{*usage, true});
    heldKeys.insert(*usage);
    return out;
}

// A modifier still down would alter the Control-arrow combination, so all are released first. As
// held ends up empty, the next call of modifierPresses presses again those the flags still show.
std::vector<WindowKeyboard::Press> WindowKeyboard::spacePresses(MacSpaceCommand command) {
    std::vector<Press> out;
    for (std::int64_t usage : held)
        out.push_back(Press{usage, false});
    held.clear();
    append(out, {{HIDUsage::leftControl, true},
                 {command.usage(), true},
                 {command.usage(), false},
                 {HIDUsage::leftControl, false}});
    return out;
}

// Both sets end empty, so a late key-up for one of these keys gives none rather than a second
// release.
std::vector<WindowKeyboard::Press> WindowKeyboard::releaseAll() {
    std::vector<Press> out;
    for (std::int64_t usage : heldKeys)
        out.push_back(Press{usage, false});
    for (std::int64_t usage : held)
        out.push_back(Press{usage, false});
    heldKeys.clear();
    held.clear();
    return out;
}

bool WindowKeyboard::isViewerShortcut(const std::optional<std::string>& characters,
                                      std::uint64_t flags) {
    if (!characters)
        return false;
    const std::string letter = lowercased(*characters);
    // Device bits and Caps Lock are masked away but Shift is kept, so Control-Shift-Command-F is
    // not the viewer's.
    const std::uint64_t kept = flags & modifierFlags;
    if (kept == (controlFlag | commandFlag))
        return letter == "f";
    if (kept == (controlFlag | optionFlag | commandFlag))
        return letter == "a" || letter == "m";
    return false;
}

SystemShortcutCapture::Status SystemShortcutCapture::status(bool switchOn, bool trusted) {
    if (!switchOn)
        return Status::off;
    return trusted ? Status::on : Status::waitingForAccessibility;
}

bool SystemShortcutCapture::needsAccessibility(bool switchOn, bool trusted) {
    return switchOn && !trusted;
}

bool SystemShortcutCapture::isCapturing() const {
    return switchOn && trusted && pictureHasKeyboard && appActive;
}

std::optional<std::vector<WindowKeyboard::Press>>
SystemShortcutCapture::presses(const WindowKeyboard::Event& event, WindowKeyboard& keyboard) const {
    // Both tests come before keyboard is touched, so an event turned down leaves its state alone.
    // A key press that passes enters its heldKeys, where releaseAll can later let it go.
    if (!isCapturing() || !hidUsageForKeyCode(event.keyCode))
        return std::nullopt;
    return keyboard.presses(event);
}

SystemShortcutCapture::TapRescue SystemShortcutCapture::rescue(bool keep) {
    return keep ? TapRescue::enableAgain : TapRescue::remove;
}

} // namespace orvanta
