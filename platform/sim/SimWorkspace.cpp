// The simulated desktop's apps, their windows, and the Spaces the windows are on.

#include "platform/sim/SimDesktop.h"

#include "OrvantaKit/input/KeyTranslation.h"

#include <algorithm>
#include <utility>

namespace orvanta {

// Takes no lock, so callers hold mutex_ first. The pointer leads into state_.apps and is good only
// until the lock is released or the list changes.
const SimApp* SimDesktop::findApp(Pid pid) const {
    for (const auto& app : state_.apps)
        if (app.pid == pid)
            return &app;
    return nullptr;
}

SimApp* SimDesktop::findApp(Pid pid) {
    return const_cast<SimApp*>(std::as_const(*this).findApp(pid));
}

std::vector<RunningApp> SimDesktop::runningApps() const {
    std::lock_guard lock(mutex_);
    std::vector<RunningApp> apps;
    for (const auto& app : state_.apps)
        apps.push_back(
            RunningApp{app.pid, app.name, app.bundleID, app.regular, app.desktop, app.launchable});
    return apps;
}

std::optional<Pid> SimDesktop::frontmostApp() const {
    std::lock_guard lock(mutex_);
    // setFront stores a pid without looking it up, so front can name one that has no app; that
    // counts as none.
    if (!state_.front || findApp(*state_.front) == nullptr)
        return std::nullopt;
    return state_.front;
}

std::optional<Image> SimDesktop::appIcon(Pid pid) const {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so asking about an unknown app is a read too.
    ++iconReads_;
    const auto* app = findApp(pid);
    if (app == nullptr)
        return std::nullopt;
    return app->icon;
}

// No value means an unknown app, zero a known one without normal windows. Minimised and off-screen
// windows count too.
std::optional<std::size_t> SimDesktop::accessibleWindowCount(Pid pid) const {
    std::lock_guard lock(mutex_);
    if (findApp(pid) == nullptr)
        return std::nullopt;
    return static_cast<std::size_t>(
        std::count_if(state_.windows.begin(), state_.windows.end(),
                      [pid](const SimWindow& w) { return w.pid == pid && w.layer == 0; }));
}

void SimDesktop::unhide(Pid pid) {
    std::lock_guard lock(mutex_);
    if (auto* app = findApp(pid))
        app->hidden = false;
}

void SimDesktop::open(Pid pid, std::function<void(std::optional<std::string> error)> done) {
    std::lock_guard lock(mutex_);
    // The system answers on its own time, never inside the request: the app is in front once
    // its activation has taken effect.
    later(state_.activationDelay, [pid, done = std::move(done)](SimDesktop& desktop) {
        std::optional<std::string> error;
        {
            // The lock in open covers only the scheduling, so the delayed work takes its own. It
            // looks the app up again by pid because the app may have been removed or replaced in
            // the meantime.
            std::lock_guard lock(desktop.mutex_);
            auto* app = desktop.findApp(pid);
            if (app == nullptr)
                error = "the app is gone";
            else if (app->openError)
                error = app->openError;
            if (!error) {
                app->hidden = false;
                // Compared before front changes, so opening the app already in front sends no
                // activation notice.
                if (desktop.state_.front != pid)
                    desktop.noticeApp(pid, false);
                desktop.state_.front = pid;
            }
        }
        // Called once the inner scope has let go of the mutex, so the callback can use the
        // desktop's own locking methods.
        if (done)
            done(error);
    });
}

// A known pid has its app replaced in place without a notice; its windows and the front app stay
// as they are.
void SimDesktop::putApp(SimApp app) {
    std::lock_guard lock(mutex_);
    if (auto* existing = findApp(app.pid)) {
        *existing = std::move(app);
        saveStateLocked();
        return;
    }
    // The notice is given before the push, which moves app away.
    noticeApp(app.pid, true);
    state_.apps.push_back(std::move(app));
    saveStateLocked();
}

// Windows and elements go with their app, so none is left without an owner. No other app takes its
// place in front.
void SimDesktop::removeApp(Pid pid) {
    std::lock_guard lock(mutex_);
    std::erase_if(state_.apps, [pid](const SimApp& app) { return app.pid == pid; });
    std::erase_if(state_.windows, [pid](const SimWindow& window) { return window.pid == pid; });
    std::erase_if(state_.elements,
                  [pid](const SimElement& element) { return element.pid == pid; });
    if (state_.front == pid)
        state_.front.reset();
    saveStateLocked();
}

// Takes effect at once, where open waits for the activation delay.
void SimDesktop::setFront(std::optional<Pid> pid) {
    std::lock_guard lock(mutex_);
    if (pid && state_.front != pid)
        noticeApp(*pid, false);
    state_.front = pid;
    saveStateLocked();
}

// A known number is overwritten where it stands, keeping its place in the order and sending no
// created notice; a new one goes ahead of all the others.
void SimDesktop::putWindow(SimWindow window) {
    std::lock_guard lock(mutex_);
    for (auto& existing : state_.windows) {
        if (existing.number == window.number) {
            existing = std::move(window);
            saveStateLocked();
            return;
        }
    }
    state_.windows.insert(state_.windows.begin(), std::move(window));
    noticeWindow(state_.windows.front(), "AXWindowCreated");
}

void SimDesktop::removeWindow(WindowNumber number) {
    std::lock_guard lock(mutex_);
    std::erase_if(state_.windows,
                  [number](const SimWindow& window) { return window.number == number; });
    saveStateLocked();
}

void SimDesktop::setWindowListReadable(bool readable) {
    std::lock_guard lock(mutex_);
    windowListReadable_ = readable;
}

std::size_t SimDesktop::iconReads() const {
    std::lock_guard lock(mutex_);
    return iconReads_;
}

// No value means the list can't be read, which differs from a readable list with no windows.
std::optional<std::vector<ServerWindow>> SimDesktop::windowList(bool onScreenOnly) const {
    std::lock_guard lock(mutex_);
    if (!windowListReadable_)
        return std::nullopt;
    std::vector<ServerWindow> list;
    for (const auto& window : state_.windows) {
        // Levels below the normal one are the desktop's own elements.
        if (window.layer < 0 || (onScreenOnly && !window.onScreen))
            continue;
        list.push_back(ServerWindow{window.number, window.pid, window.layer, window.bounds,
                                    window.onScreen, window.title});
    }
    return list;
}

bool SimDesktop::spacesReadable() const {
    std::lock_guard lock(mutex_);
    return state_.spacesReadable;
}

std::optional<DisplaySpaces> SimDesktop::displaySpaces(DisplayID id) const {
    std::lock_guard lock(mutex_);
    const auto* display = findDisplay(id);
    if (!state_.spacesReadable || display == nullptr)
        return std::nullopt;
    return DisplaySpaces{display->spaces, display->currentSpace};
}

std::optional<std::vector<std::uint64_t>> SimDesktop::windowSpaces(WindowNumber number) const {
    std::lock_guard lock(mutex_);
    if (!state_.spacesReadable)
        return std::nullopt;
    for (const auto& window : state_.windows)
        if (window.number == number)
            return window.spaces;
    return std::nullopt;
}

std::optional<bool> SimDesktop::hotKeyEnabled(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = state_.hotKeys.find(id);
    if (found == state_.hotKeys.end())
        return std::nullopt;
    return found->second;
}

void SimDesktop::setSpacesReadable(bool readable) {
    std::lock_guard lock(mutex_);
    state_.spacesReadable = readable;
}

// No value drops the entry, which is not the same as false: spaceKeyLocked takes an absent hot key
// as on and a false one as off.
void SimDesktop::setHotKey(const std::string& id, std::optional<bool> enabled) {
    std::lock_guard lock(mutex_);
    if (!enabled) {
        state_.hotKeys.erase(id);
        return;
    }
    state_.hotKeys[id] = *enabled;
}

void SimDesktop::showSpace(DisplayID id, std::uint64_t space) {
    std::lock_guard lock(mutex_);
    if (auto* display = findDisplay(id))
        showSpaceLocked(*display, space);
}

// Takes no lock, so the caller must hold mutex_. With Spaces 4, 7, 9 in order and 7 showing,
// Control-Left shows 4 and Control-Right shows 9; the step follows the position in the list, not
// the number.
void SimDesktop::spaceKeyLocked(const InputEvent& event) {
    // Left and Right Arrow, and the hot keys that move one Space left and right.
    constexpr std::uint16_t leftArrow = 123;
    constexpr std::uint16_t rightArrow = 124;
    // Only the first press counts, not the release or the repeats, so a held key moves one Space
    // at most.
    if (event.type != InputEvent::Type::keyDown || event.target || event.autoRepeat ||
        (event.keyCode != leftArrow && event.keyCode != rightArrow))
        return;
    // Other flags are masked out, then Control must be the only one of the four held: Control with
    // Shift does nothing.
    const auto held = KeyModifiers{event.flags} & (KeyModifiers::shift | KeyModifiers::control |
                                                   KeyModifiers::option | KeyModifiers::command);
    if (held.rawValue != KeyModifiers::control.rawValue)
        return;
    const bool left = event.keyCode == leftArrow;
    // A hot key the settings do not mention is on, as it comes.
    const auto hotKey = state_.hotKeys.find(left ? "79" : "81");
    if (hotKey != state_.hotKeys.end() && !hotKey->second)
        return;
    auto* display = findDisplay(displayUnder(state_.cursor));
    if (display == nullptr || !display->currentSpace)
        return;
    const auto& order = display->spaces;
    const auto at = std::find(order.begin(), order.end(), *display->currentSpace);
    // A current Space missing from the list has no neighbours, and stepping on would start from
    // the end iterator.
    if (at == order.end())
        return;
    // The first and last Spaces are the ends: the keys go no further.
    if (left ? at == order.begin() : at + 1 == order.end())
        return;
    showSpaceLocked(*display, left ? *(at - 1) : *(at + 1));
}

void SimDesktop::showSpaceLocked(SimDisplay& display, std::uint64_t space) {
    if (std::find(display.spaces.begin(), display.spaces.end(), space) == display.spaces.end())
        return;
    display.currentSpace = space;
    // Only this display's windows are worked out afresh. With Spaces 1 and 2 here and 2 now shown,
    // a window on 1 goes off screen, one on both is on, a minimised one is off, and one whose
    // Spaces are all on another display keeps its state.
    for (auto& window : state_.windows) {
        const auto& on = window.spaces;
        const bool onThisDisplay = std::any_of(on.begin(), on.end(), [&](std::uint64_t id) {
            return std::find(display.spaces.begin(), display.spaces.end(), id) !=
                   display.spaces.end();
        });
        if (onThisDisplay)
            window.onScreen =
                !window.minimized && std::find(on.begin(), on.end(), space) != on.end();
    }
}

// One more than the highest number in use. Windows are searched too because they may name a Space
// that no display lists: displays with 1 and 2 and a window on 5 give 6. With no Spaces anywhere
// the answer is 1.
std::uint64_t SimDesktop::freshSpaceLocked() const {
    std::uint64_t highest = 0;
    for (const auto& display : state_.displays)
        for (const auto id : display.spaces)
            highest = std::max(highest, id);
    for (const auto& window : state_.windows)
        for (const auto id : window.spaces)
            highest = std::max(highest, id);
    return highest + 1;
}

} // namespace orvanta
