#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace orvanta {

// Small pieces of the device app's session screen: its shortcut commands and their layout, its
// two settings, the chrome of a full-screen viewer window, and the size of the picture area that
// is sent to the Mac once it has settled. Times are seconds of one monotonic clock. Pure values
// and functions; any thread.

enum class SessionShortcut {
    apps,
    missionControl,
    spotlight,
    dock,
    previousSpace,
    nextSpace,
    previousTab,
    nextTab,
    keyboard,
    copy,
    paste,
    disconnect,
};

namespace SessionShortcuts {
const std::array<SessionShortcut, 12>& allCases();
std::string_view title(SessionShortcut shortcut);
std::string_view menuTitle(SessionShortcut shortcut);
// The letter used with Control, Option and Command held; none for most.
std::optional<std::string_view> keyEquivalent(SessionShortcut shortcut);
bool isDisconnect(SessionShortcut shortcut);
bool isSpaceOrTab(SessionShortcut shortcut);
bool isAvailable(SessionShortcut shortcut, bool flag);
std::vector<SessionShortcut> available(bool noKeyboard);
std::vector<SessionShortcut> barItems(bool noKeyboard);
std::vector<std::vector<SessionShortcut>> rows(bool noKeyboard);
int columns(bool flag);
bool allowed(bool p, bool q, bool r);
} // namespace SessionShortcuts

enum class SessionSetting { inputMode, resolution };

namespace SessionSettings {
const std::array<SessionSetting, 2>& allCases();
std::string_view title(SessionSetting setting);
} // namespace SessionSettings

enum class FullScreenChrome { system, session };

namespace FullScreenChromes {
enum class WindowChange { enterFullScreen, leaveFullScreen };
std::optional<WindowChange> change(bool wanted, bool current);
std::optional<FullScreenChrome> shown(bool sessionChrome, bool inFullScreen);
bool isSystem(FullScreenChrome chrome);
} // namespace FullScreenChromes

// The size of the picture area, handed out for sending to the Mac at once the first time, and
// later only when a change has stayed put for `settle` seconds: the Mac reshapes a display for
// each size it gets. A value owned by the session screen.
struct SettlingSize {
    double settle = 0;
    std::optional<Size> sent;
    std::optional<Size> pending;
    double changedAt = -std::numeric_limits<double>::infinity();

    explicit SettlingSize(double settle) : settle(settle) {}

    // The size to send now, if any. A size that is not positive and finite is ignored.
    std::optional<Size> offer(const Size& size, double time);
    // The waiting size once it has settled, if any.
    std::optional<Size> due(double time);

    bool operator==(const SettlingSize&) const = default;
};

} // namespace orvanta
