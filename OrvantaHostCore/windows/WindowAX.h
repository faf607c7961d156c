#pragma once

#include "OrvantaKit/support/Geometry.h"
#include "OrvantaKit/windows/WindowList.h"
#include "OrvantaKit/windows/WindowMenu.h"
#include "platform/desktop/Desktop.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvanta {

// The layer over the two things the desktop knows about a window: the window server's list
// (number, owner, layer, bounds, title, whether on screen) and the accessibility interface
// (elements whose frame, full screen, minimised state, subrole and menus can be read and written,
// but which carry no window number). The optional window-number call links the two; without it
// windows are matched by frame and title.
//
// Holds nothing but the desktop's services. Window-server reads are cheap and may run anywhere;
// accessibility calls block while an app answers (up to `messagingTimeout`), so the engine makes
// them on the windows queue, one at a time. `appName`, `frameText` and `sameFrame` ask no app and
// also run on the main thread.
class WindowAX {
public:
    // An app that does not answer within this holds up at most one call.
    static constexpr double messagingTimeout = 0.5;
    // Frames within this many points in x, y, width and height are the same frame.
    static constexpr double frameSlack = 2.0;

    // One window's window-server facts.
    struct ServerWindow {
        Pid pid = 0;
        Rect frame;
        std::optional<std::string> title;
        std::int64_t layer = 0;
        bool onScreen = false;
        bool operator==(const ServerWindow&) const = default;
    };

    // What the window server says of one window number: there, known to be gone, or nothing at
    // all because its list cannot be read (which is not gone).
    struct Lookup {
        enum class State { present, gone, unknown };
        State state = State::gone;
        std::optional<ServerWindow> window;
    };

    // One accessibility window of an app with what can be learnt of it: its number when the
    // number call exists and answers one, else its frame.
    struct Listed {
        AXElement window;
        std::optional<WindowNumber> number;
        std::optional<Rect> frame;
    };

    // Window numbers of one app's accessibility windows: all it shows, those that are standard
    // windows or dialogs, and those minimised.
    struct AccessibilityWindows {
        std::set<WindowNumber> showing;
        std::set<WindowNumber> work;
        std::set<WindowNumber> minimized;
    };

    WindowAX(Desktop desktop, Pid self);

    // --- The window server

    // None for number 0, a window that is gone, or a list that cannot be read.
    std::optional<ServerWindow> serverWindow(WindowNumber number) const;
    Lookup lookup(WindowNumber number) const;
    // Another process's window at layer 0 of a regular app, at least 200 × 150 points.
    bool listable(const ServerWindow& window) const;
    // The window the user works in: the front app's front window, else the front listable one;
    // looked for among the windows on screen first, then among all.
    std::optional<WindowNumber> windowInUse() const;
    // The user's windows in wire form for the device; `virtualDisplay` is the device's display
    // (0 for none).
    std::vector<WindowList::Entry> windowList(DisplayID virtualDisplay) const;
    // The titles of the app's other layer-0 windows.
    std::vector<std::string> otherTitles(Pid pid, WindowNumber number) const;
    // The online display under the point; 0 for none.
    DisplayID displayAt(Point point) const;
    DisplayID displayOf(const Rect& frame) const;

    // --- The accessibility interface

    std::optional<Rect> frame(AXElement window) const;
    // Writes size, position and size again; the nonzero error codes of the three writes.
    std::vector<int> setFrame(AXElement window, const Rect& frame) const;
    // "10,-20 800×600 on display 2": the four numbers cut to whole points, the display under the
    // midpoint; "nowhere Accessibility says" for no frame.
    std::string frameText(const std::optional<Rect>& frame) const;
    bool isFullScreen(AXElement window) const;
    bool isStandard(AXElement window) const;
    // The owning app's name, "an app" when it has none.
    std::string appName(AXElement element) const;
    std::vector<AXElement> appWindows(Pid pid) const;
    std::optional<AXElement> focusedWindow(Pid pid) const;
    std::optional<AXElement> element(AXElement of, const std::string& attribute) const;
    std::vector<AXElement> children(std::optional<AXElement> of) const;
    std::optional<std::string> string(AXElement of, const std::string& attribute) const;
    std::optional<bool> flag(AXElement of, const std::string& attribute) const;
    // Whether the element is that window; numbers the host made up, and every element when
    // numbers cannot be had, count as the same.
    bool sameWindow(AXElement window, WindowNumber number) const;
    // The element's window number, 0 when unknown; `frame` is its frame as the caller knows it.
    WindowNumber windowNumber(AXElement window, const Rect& frame) const;
    std::vector<Listed> listed(const std::vector<AXElement>& windows) const;
    // The element that is that window: by number, else the one window of that frame.
    std::optional<AXElement> find(WindowNumber number, const std::vector<Listed>& windows,
                                  const Rect& frame) const;
    AccessibilityWindows accessibilityWindows(Pid pid) const;
    // The Window-menu items of the app that name the window, in the order to try them.
    std::vector<AXElement> windowMenuItems(Pid pid, WindowNumber number,
                                           const std::optional<std::string>& title) const;
    // Whether the desktop gives window numbers; logs once a run when it does not.
    bool numbersKnown() const;

    static bool sameFrame(const Rect& a, const Rect& b);

    const Desktop& desktop() const { return desktop_; }

private:
    std::optional<WindowList::Entry> entry(const ServerWindow& window, WindowNumber number,
                                           std::map<Pid, AccessibilityWindows>& apps,
                                           DisplayID virtualDisplay) const;
    std::optional<RunningApp> runningApp(Pid pid) const;

    Desktop desktop_;
    Pid self_;
};

} // namespace orvanta
