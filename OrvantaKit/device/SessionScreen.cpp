/*
 * Answers the session screen's questions from fixed tables and small rules: how shortcuts are
 * worded and laid out, and whether a window must enter or leave full screen. The shortcut lists
 * build on each other, from allCases through available and barItems to rows, so a filter added
 * early shows up in the later ones. SettlingSize is the part with state: offer takes in sizes, and
 * due, asked again as time passes, hands out a changed one after the wait.
 */
#include "OrvantaKit/device/SessionScreen.h"

#include <algorithm>
#include <cmath>

namespace orvanta {
namespace {

struct ShortcutTexts {
    std::string_view title;
    std::string_view menuTitle;
    std::optional<std::string_view> key;
};

// In the order of the cases.
constexpr std::array<ShortcutTexts, 12> shortcutTexts = {{
    {"Apps", "Apps\u2026", "a"},
    {"Mission Control", "Mission Control", "m"},
    {"Spotlight", "Spotlight", std::nullopt},
    {"Dock", "Show Dock", std::nullopt},
    {"Previous Space", "Previous Space", std::nullopt},
    {"Next Space", "Next Space", std::nullopt},
    {"Previous Tab", "Previous Tab", std::nullopt},
    {"Next Tab", "Next Tab", std::nullopt},
    {"Keyboard", "Keyboard", std::nullopt},
    {"Copy", "Copy", std::nullopt},
    {"Paste", "Paste", std::nullopt},
    {"Disconnect", "Disconnect", std::nullopt},
}};

// The case's number is its row in the table, so a new case needs its row at the same position,
// with the array sizes and allCases extended to match.
const ShortcutTexts& texts(SessionShortcut shortcut) {
    return shortcutTexts[static_cast<std::size_t>(shortcut)];
}

// The comparisons already turn down NaN, which is never greater than zero; isfinite is there for
// infinity.
bool usable(const Size& size) {
    return size.width > 0 && size.height > 0 && std::isfinite(size.width) &&
           std::isfinite(size.height);
}

} // namespace

namespace SessionShortcuts {

const std::array<SessionShortcut, 12>& allCases() {
    using S = SessionShortcut;
    static const std::array<SessionShortcut, 12> all = {
        S::apps,        S::missionControl, S::spotlight, S::dock, S::previousSpace, S::nextSpace,
        S::previousTab, S::nextTab,        S::keyboard,  S::copy, S::paste,         S::disconnect};
    return all;
}

std::string_view title(SessionShortcut shortcut) {
    return texts(shortcut).title;
}

std::string_view menuTitle(SessionShortcut shortcut) {
    return texts(shortcut).menuTitle;
}

std::optional<std::string_view> keyEquivalent(SessionShortcut shortcut) {
    return texts(shortcut).key;
}

bool isDisconnect(SessionShortcut shortcut) {
    return shortcut == SessionShortcut::disconnect;
}

bool isSpaceOrTab(SessionShortcut shortcut) {
    using S = SessionShortcut;
    return shortcut == S::previousSpace || shortcut == S::nextSpace || shortcut == S::previousTab ||
           shortcut == S::nextTab;
}

bool isAvailable(SessionShortcut shortcut, bool flag) {
    return !(flag && isSpaceOrTab(shortcut));
}

std::vector<SessionShortcut> available(bool noKeyboard) {
    std::vector<SessionShortcut> out;
    for (SessionShortcut shortcut : allCases())
        if (!(noKeyboard && shortcut == SessionShortcut::keyboard))
            out.push_back(shortcut);
    return out;
}

std::vector<SessionShortcut> barItems(bool noKeyboard) {
    auto out = available(noKeyboard);
    // Paste is dropped here and so from rows too, while available still lists it.
    std::erase(out, SessionShortcut::paste);
    return out;
}

std::vector<std::vector<SessionShortcut>> rows(bool noKeyboard) {
    using S = SessionShortcut;
    const std::vector<std::vector<S>> layout = {
        {S::apps, S::missionControl, S::spotlight, S::dock},
        {S::previousSpace, S::nextSpace, S::previousTab, S::nextTab},
        {S::keyboard, S::copy, S::paste},
        {S::disconnect},
    };
    const auto items = barItems(noKeyboard);
    std::vector<std::vector<S>> out;
    // Keeps the layout's order and drops what barItems lacks: with noKeyboard set, the third row
    // is Copy alone. A row left with nothing is omitted.
    for (const auto& row : layout) {
        std::vector<S> kept;
        for (S shortcut : row)
            if (std::find(items.begin(), items.end(), shortcut) != items.end())
                kept.push_back(shortcut);
        if (!kept.empty())
            out.push_back(std::move(kept));
    }
    return out;
}

int columns(bool flag) {
    return flag ? 3 : 4;
}

bool allowed(bool p, bool q, bool r) {
    return p && r && !q;
}

} // namespace SessionShortcuts

namespace SessionSettings {

const std::array<SessionSetting, 2>& allCases() {
    static const std::array<SessionSetting, 2> all = {SessionSetting::inputMode,
                                                      SessionSetting::resolution};
    return all;
}

std::string_view title(SessionSetting setting) {
    return setting == SessionSetting::inputMode ? "Input Mode" : "Resolution";
}

} // namespace SessionSettings

namespace FullScreenChromes {

// None means the window is already as wanted, so no needless switch is asked for.
std::optional<WindowChange> change(bool wanted, bool current) {
    if (wanted && !current)
        return WindowChange::enterFullScreen;
    if (!wanted && current)
        return WindowChange::leaveFullScreen;
    return std::nullopt;
}

std::optional<FullScreenChrome> shown(bool sessionChrome, bool inFullScreen) {
    if (!inFullScreen)
        return std::nullopt;
    return sessionChrome ? FullScreenChrome::session : FullScreenChrome::system;
}

bool isSystem(FullScreenChrome chrome) {
    return chrome == FullScreenChrome::system;
}

} // namespace FullScreenChromes

std::optional<Size> SettlingSize::offer(const Size& size, double time) {
    if (!usable(size))
        return std::nullopt;
    // The first usable size goes out without a wait and becomes what later sizes are compared
    // with.
    if (!sent) {
        sent = size;
        return size;
    }
    // Coming back to the size already sent cancels the waiting one, so due has nothing to repeat.
    if (size == *sent)
        pending.reset();
    else
        pending = size;
    changedAt = time;
    return std::nullopt;
}

// With settle 0.5 and a new size offered at 10.0, a call at 10.3 gives none and one at 10.5 gives
// the size, as a wait equal to settle is enough. Handing it out empties pending, so later calls
// give none until offer brings another change.
std::optional<Size> SettlingSize::due(double time) {
    if (!pending || time - changedAt < settle)
        return std::nullopt;
    sent = pending;
    pending.reset();
    return sent;
}

} // namespace orvanta
