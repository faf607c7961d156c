#pragma once

#include <cstddef>
#include <string_view>

namespace orvanta {

// The screen lockers of X11 desktops that a device's password may be typed into, known by the
// name of their process or the class of their windows. An ordinary application can cover every
// monitor and hold the keyboard just as a locker does (a presentation, a game): only its name
// tells it apart. Pure; any thread.
namespace x11ScreenLockers {

// The kernel keeps a process's name to this many characters.
inline constexpr std::size_t processNameLength = 15;

// Whether a process of this name (as /proc/<pid>/comm gives it, cut short by the kernel) is a
// screen locker or one of the helpers that show its windows.
bool isLockerProcess(std::string_view processName);

// Whether windows of this WM_CLASS class name are a screen locker's.
bool isLockerClass(std::string_view className);

} // namespace x11ScreenLockers
} // namespace orvanta
