#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/support/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// A picture as a desktop gives it: 8-bit RGBA, rows top to bottom, no padding.
struct Image {
    int width = 0;
    int height = 0;
    Bytes rgba;

    bool operator==(const Image&) const = default;
};

// One running application.
struct RunningApp {
    Pid pid = 0;
    std::optional<std::string> name;
    std::optional<std::string> bundleID;
    // A regular app shows in the app switcher; helpers and agents do not.
    bool regular = true;
    // The app that draws the desktop itself (a file manager showing the desktop's icons): in
    // front whenever the user clicks the desktop, never the app the user works in.
    bool desktop = false;
    // Whether the system knows where the app lives, so it can be opened again.
    bool launchable = true;

    bool operator==(const RunningApp&) const = default;
};

// One window as the window server lists it.
struct ServerWindow {
    WindowNumber number = 0;
    Pid owner = 0;
    // The window's level: 0 for normal windows; none when the server does not say.
    std::optional<std::int64_t> layer;
    Rect bounds;
    bool onScreen = true;
    std::string title;

    bool operator==(const ServerWindow&) const = default;
};

// The running applications, which one is in front, their icons, and activating one. Main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    virtual std::vector<RunningApp> runningApps() const = 0;
    virtual std::optional<Pid> frontmostApp() const = 0;
    // None when the app has no icon (or no longer runs).
    virtual std::optional<Image> appIcon(Pid pid) const = 0;
    // How many windows the app shows to the accessibility interface; none when it does not
    // answer.
    virtual std::optional<std::size_t> accessibleWindowCount(Pid pid) const = 0;
    virtual void unhide(Pid pid) = 0;
    // Asks the system to open and activate the app; returns at once. `done` runs later on the
    // main thread with the error's text, or none when it worked.
    virtual void open(Pid pid, std::function<void(std::optional<std::string> error)> done) = 0;
};

// The window server's list of windows. Any thread.
class WindowServer {
public:
    virtual ~WindowServer() = default;

    // The windows front to back, without the desktop's own elements; only those on screen when
    // asked. None when the list cannot be read.
    virtual std::optional<std::vector<ServerWindow>> windowList(bool onScreenOnly) const = 0;
    // The list of one window: empty when there is no such window, none when the list cannot be
    // read.
    virtual std::optional<std::vector<ServerWindow>> windowListOf(WindowNumber number) const {
        auto all = windowList(false);
        if (!all)
            return std::nullopt;
        std::erase_if(*all, [number](const ServerWindow& w) { return w.number != number; });
        return all;
    }
};

} // namespace orvanta
