#include "platform/x11/X11ScreenLockers.h"

#include <array>

namespace orvanta::x11ScreenLockers {
namespace {

// Debian's screen lockers and the helpers that draw their covers and password dialogs.
constexpr std::array<std::string_view, 15> lockerProcesses = {
    "i3lock",
    "slock",
    "xsecurelock",
    "xscreensaver",
    "xscreensaver-gfx",
    "xscreensaver-auth",
    "xlock",
    "xfce4-screensaver",
    "xfce4-screensaver-dialog",
    "mate-screensaver",
    "mate-screensaver-dialog",
    "cinnamon-screensaver",
    "gnome-screensaver",
    "gnome-screensaver-dialog",
    // KDE's: the session holds the keyboard and hands the keys on to this, which shows the
    // password field over every monitor.
    "kscreenlocker_greet",
};

// The classes those of them that name their windows give them.
constexpr std::array<std::string_view, 5> lockerClasses = {"i3lock", "xsecurelock", "XScreenSaver",
                                                           "XLock", "kscreenlocker_greet"};

} // namespace

bool isLockerProcess(std::string_view processName) {
    if (processName.empty())
        return false;
    for (const auto known : lockerProcesses)
        if (processName == known.substr(0, processNameLength))
            return true;
    return false;
}

bool isLockerClass(std::string_view className) {
    for (const auto known : lockerClasses)
        if (className == known)
            return true;
    return false;
}

} // namespace orvanta::x11ScreenLockers
