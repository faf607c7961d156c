#pragma once

#include "OrvantaHostCore/environment/HostStatus.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// A program of the desktop that opens one page of its settings: the desktop it comes with (as
// XDG_CURRENT_DESKTOP names it), its name and its arguments.
struct SettingsProgram {
    std::string desktop;
    std::string program;
    std::vector<std::string> arguments;

    bool operator==(const SettingsProgram&) const = default;
};

// Where the desktops keep their settings pages. Pure.
namespace DesktopSettings {

// The programs known to open the page, in the order they are tried; none for a page no desktop
// has a program for.
std::vector<SettingsProgram> candidates(SettingsPage page);
// The first candidate whose program `which` finds, those of a desktop named in `currentDesktop`
// (colon-separated, "ubuntu:GNOME") first; none when none is installed.
std::optional<SettingsProgram>
find(SettingsPage page, const std::string& currentDesktop,
     const std::function<std::optional<std::string>(const std::string& program)>& which);

} // namespace DesktopSettings

// What the menu and the setup window ask of the desktop beside its running apps: its settings
// pages, found at run time, and showing a folder in the file manager. Nothing is offered that
// nothing here opens. The programs it starts write nowhere: their output never reaches the host's
// log. Main thread; tests record instead.
class AppWorkspace {
public:
    virtual ~AppWorkspace() = default;
    // Whether a program here opens the settings page.
    virtual bool opens(SettingsPage page) = 0;
    // Opens it; false when nothing here does.
    virtual bool openSettings(SettingsPage page) = 0;
    // Whether a file manager can be asked to show a folder (xdg-open is installed).
    virtual bool reveals() = 0;
    // Shows the file's folder; `shown` learns, on the main thread, whether anything showed it.
    virtual void reveal(const std::string& path, std::function<void(bool shown)> shown) = 0;

    // The desktop's own programs; a failure is one log line.
    static std::shared_ptr<AppWorkspace> live();
};

} // namespace orvanta
