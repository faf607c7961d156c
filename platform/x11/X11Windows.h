#pragma once

#include "platform/desktop/Accessibility.h"
#include "platform/desktop/InputEvents.h"
#include "platform/desktop/Spaces.h"
#include "platform/desktop/Workspace.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

class X11DisplayServer;

// The windows, apps and desktops of an X server as its window manager tells them through the
// EWMH hints, behind the roles the engine reads them by:
//
// - the window list: the managed windows (_NET_CLIENT_LIST_STACKING, front first), numbered by
//   their X window ids, owned by their _NET_WM_PID, titled by _NET_WM_NAME, framed by their
//   geometry with the window manager's frame extents, on screen while mapped; a window that
//   names no process (a client over SSH, an old toolkit's) belongs to its client leader's, else
//   to an app numbered by the host above every process id, one per client leader or window
//   class;
// - the running apps: those windows grouped by process, named by their window class (else the
//   process's command name, made valid UTF-8), with the icon of _NET_WM_ICON; the app in front
//   is the active window's; activating an app activates its topmost window;
// - the accessibility of apps and windows: frames set through _NET_MOVERESIZE_WINDOW, full
//   screen through _NET_WM_STATE_FULLSCREEN, minimising through WM_CHANGE_STATE, raising through
//   _NET_ACTIVE_WINDOW; window notices from the property and configure events of the root and
//   the clients. Apps have no menu bar here. The text focus and the elements inside windows are
//   not this object's: a `focus` accessibility given at opening answers them (the system-wide
//   element, elementAtPosition first, and every element whose handle is not an app's or a
//   window's of this object: those have 1 or 2 in their top byte);
// - Spaces: the window manager's desktops, one row for every display; the Space keys are
//   requests for another desktop (`showDesktop`), so they always read as on.
//
// Without a window manager that sets the hints, the lists are empty and Spaces unreadable.
// Reads go to the server each time; one thread of its own reads the events. Any thread, but the
// workspace's calls are the main thread's; notices are handed to `post`, which runs them on the
// main thread.
class X11Windows final : public Workspace,
                         public WindowServer,
                         public Accessibility,
                         public Spaces {
public:
    using Post = std::function<void(std::function<void()>)>;

    // None when no X server answers on that display name (empty: $DISPLAY). `displays` maps
    // between the server's pixels and the global display points (pixels are points without
    // it).
    static std::shared_ptr<X11Windows> open(const std::string& displayName,
                                            std::shared_ptr<X11DisplayServer> displays, Post post,
                                            std::shared_ptr<Accessibility> focus = nullptr);
    ~X11Windows() override;

    // The name of the window manager that tells the EWMH hints ("" when it gives none); none
    // when no such window manager runs.
    std::optional<std::string> manager() const;
    // Asks the window manager to show the desktop `steps` to the right of the one showing
    // (negative: left), no further than the first and last; false when it has no desktops or
    // the step leads nowhere.
    bool showDesktop(int steps);
    // Waits until the events the server sent so far have been handled.
    void sync();

    // Workspace (main thread)
    std::vector<RunningApp> runningApps() const override;
    std::optional<Pid> frontmostApp() const override;
    std::optional<Image> appIcon(Pid pid) const override;
    std::optional<std::size_t> accessibleWindowCount(Pid pid) const override;
    void unhide(Pid pid) override;
    void open(Pid pid, std::function<void(std::optional<std::string> error)> done) override;

    // WindowServer
    std::optional<std::vector<ServerWindow>> windowList(bool onScreenOnly) const override;
    std::optional<std::vector<ServerWindow>> windowListOf(WindowNumber number) const override;

    // Accessibility
    AXElement application(Pid pid, double timeout) override;
    AXRead read(AXElement element, const std::string& attribute) override;
    AXRead readParameterized(AXElement element, const std::string& attribute,
                             const AXValue& parameter) override;
    int write(AXElement element, const std::string& attribute, const AXValue& value) override;
    int perform(AXElement element, const std::string& action) override;
    AXElement systemWide(double timeout) override;
    AXRead elementAtPosition(Point point) override;
    std::optional<Pid> owner(AXElement element) override;
    bool windowNumbersKnown() const override;
    int windowNumber(AXElement window, WindowNumber& number) override;
    std::optional<std::function<void()>> observeWindows(Pid pid, WindowNotice notice) override;
    std::function<void()> observeApps(AppNotice launched, AppNotice activated) override;

    // Spaces
    bool spacesReadable() const override;
    std::optional<DisplaySpaces> displaySpaces(DisplayID display) const override;
    std::optional<std::vector<std::uint64_t>> windowSpaces(WindowNumber window) const override;
    std::optional<bool> hotKeyEnabled(const std::string& id) const override;

    // The element of an X window (whether or not it is managed).
    static AXElement windowElement(std::uint32_t window);

    struct Link;

private:
    X11Windows() = default;

    std::shared_ptr<Link> link_;
};

// The input into an X server with the Space keys turned into desktop requests: Control with Left
// or Right Arrow, pressed on its own, shows the desktop to that side, one step per press, and
// neither the arrow's press nor its release goes on. Everything else goes to `inner`, and so do
// those keys while no window manager tells its desktops.
class X11SpaceKeys final : public EventSink {
public:
    X11SpaceKeys(std::shared_ptr<EventSink> inner, std::shared_ptr<X11Windows> windows);

    void post(const InputEvent& event) override;
    void releaseEverything() override;
    void releaseKeys() override;
    void dropQueued(std::function<void()> settled) override;
    std::optional<Point> pointerLocation() const override;
    std::uint64_t modifierFlags() const override;
    double doubleClickInterval() const override;
    std::optional<KeyRepeat> keyRepeat() const override;
    std::optional<CursorImage> cursorImage() const override;

private:
    std::shared_ptr<EventSink> inner_;
    std::shared_ptr<X11Windows> windows_;
    // The arrow whose press became a desktop request, until its release.
    std::optional<std::uint16_t> swallowed_;
};

} // namespace orvanta
