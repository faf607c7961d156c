/*
 * Answers questions about windows by asking the desktop's services afresh on each call, so a
 * result is a snapshot and two calls in a row may disagree. Window-server entries pass through
 * `listable` into `windowInUse` and `windowList`, and the latter has `entry` weigh each one
 * against what accessibility says of its app. In the other direction, `appWindows` yields
 * elements, `listed` notes a number or a frame for each, and `find` picks the element for a wanted
 * number. Which path is taken turns on `numbersKnown`. A missing service or a failed read becomes
 * none, 0, false or an empty list, while `lookup` and `setFrame` report failure explicitly.
 */
#include "OrvantaHostCore/windows/WindowAX.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/windows/WindowInUse.h"
#include "OrvantaKit/windows/WindowMatch.h"

#include <cmath>
#include <map>
#include <mutex>

namespace orvanta {
namespace {

// Choosing a display by the centre gives a window that straddles two displays to just one of them.
Point midpoint(const Rect& r) {
    return Point{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
}

// The right and bottom edges are excluded so that touching displays share no point: with one
// spanning x 0 to 1920 and the next starting at 1920, x = 1920 lies in the second only.
bool contains(const Rect& r, Point p) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

// Cuts toward zero, so 10.9 becomes "10" and -20.7 becomes "-20". Printing the double directly
// would add six decimals.
std::string whole(double value) {
    return std::to_string(static_cast<std::int64_t>(std::trunc(value)));
}

// Turns the list's empty title into none, so callers of `serverWindow` and `lookup` have one form
// of "no title" to test.
std::optional<std::string> titleOf(const orvanta::ServerWindow& window) {
    if (window.title.empty())
        return std::nullopt;
    return window.title;
}

} // namespace

WindowAX::WindowAX(Desktop desktop, Pid self) : desktop_(std::move(desktop)), self_(self) {}

// True implies that the accessibility service exists. Callers in this class rely on that and use
// `desktop_.accessibility` without a check of their own after a true answer.
bool WindowAX::numbersKnown() const {
    const bool known = desktop_.accessibility && desktop_.accessibility->windowNumbersKnown();
    if (!known) {
        // The flag is shared by every WindowAX in the process, and `call_once` keeps the message
        // single even when several threads get here together.
        static std::once_flag told;
        std::call_once(told, [] {
            Log::line("host: _AXUIElementGetWindow is missing on this macOS — windows are "
                      "matched by frame and title");
        });
    }
    return known;
}

// Each of the four values is compared on its own and the limit is inclusive. Closeness does not
// chain: x = 0 matches 2 and 2 matches 4, but 0 does not match 4.
bool WindowAX::sameFrame(const Rect& a, const Rect& b) {
    return std::abs(a.origin.x - b.origin.x) <= frameSlack &&
           std::abs(a.origin.y - b.origin.y) <= frameSlack &&
           std::abs(a.size.width - b.size.width) <= frameSlack &&
           std::abs(a.size.height - b.size.height) <= frameSlack;
}

// --- The window server

DisplayID WindowAX::displayAt(Point point) const {
    if (!desktop_.displays)
        return 0;
    const auto online = desktop_.displays->onlineDisplays();
    if (!online)
        return 0;
    // The first match in list order wins if displays overlap, and a display whose facts cannot be
    // read is passed over.
    for (const DisplayID id : *online) {
        const auto facts = desktop_.displays->display(id);
        if (facts && contains(facts->bounds, point))
            return id;
    }
    return 0;
}

DisplayID WindowAX::displayOf(const Rect& frame) const {
    return displayAt(midpoint(frame));
}

// Walks the list of running apps on every call and returns a copy. None also covers an app that
// has quit since its window was listed.
std::optional<RunningApp> WindowAX::runningApp(Pid pid) const {
    if (!desktop_.workspace)
        return std::nullopt;
    for (auto& app : desktop_.workspace->runningApps())
        if (app.pid == pid)
            return app;
    return std::nullopt;
}

WindowAX::Lookup WindowAX::lookup(WindowNumber number) const {
    // Number 0 is settled before the service is asked, so it is gone even when the window server
    // cannot be reached.
    if (number == 0)
        return {Lookup::State::gone, std::nullopt};
    if (!desktop_.windows)
        return {Lookup::State::unknown, std::nullopt};
    const auto list = desktop_.windows->windowListOf(number);
    if (!list)
        return {Lookup::State::unknown, std::nullopt};
    // A readable list that is empty, or that starts with some other window, proves the number is
    // gone; only an unreadable list leaves it unknown.
    if (list->empty() || list->front().number != number)
        return {Lookup::State::gone, std::nullopt};
    const auto& found = list->front();
    // A missing layer counts as 0 here, so such a window can still pass `listable`. `windowList`
    // makes the opposite choice.
    return {Lookup::State::present, ServerWindow{found.owner, found.bounds, titleOf(found),
                                                 found.layer.value_or(0), found.onScreen}};
}

// Folds gone and unknown into none. Code that acts on a window having closed needs `lookup`, or an
// unreadable list would look like a closed window.
std::optional<WindowAX::ServerWindow> WindowAX::serverWindow(WindowNumber number) const {
    return lookup(number).window;
}

bool WindowAX::listable(const ServerWindow& window) const {
    // The two cheap tests come first because `runningApp` walks the whole app list.
    if (window.pid == self_ || window.layer != 0)
        return false;
    const auto app = runningApp(window.pid);
    return app && app->regular &&
           WindowList::listable(window.pid, self_, window.layer, app->regular,
                                window.frame.size.width, window.frame.size.height);
}

std::optional<WindowNumber> WindowAX::windowInUse() const {
    if (!desktop_.windows)
        return std::nullopt;
    const auto front = desktop_.workspace ? desktop_.workspace->frontmostApp() : std::nullopt;
    // None means either that the list could not be read or that nothing in it was picked; both
    // lead to the second pass over all windows.
    const auto pickFrom = [&](bool onScreenOnly) -> std::optional<WindowNumber> {
        const auto list = desktop_.windows->windowList(onScreenOnly);
        if (!list)
            return std::nullopt;
        std::vector<WindowInUse::Listed> snapshot;
        for (const auto& window : *list) {
            if (!window.layer)
                continue;
            // The title and on-screen values are placeholders, since `listable` looks only at the
            // process, layer and frame.
            const ServerWindow facts{window.owner, window.bounds, std::nullopt, *window.layer,
                                     false};
            // Windows that are not listable go in too, marked as such, and list order is kept
            // because the choice depends on which window is in front.
            snapshot.push_back(
                WindowInUse::Listed{window.owner, window.number, *window.layer, listable(facts)});
        }
        return WindowInUse::pick(front, snapshot);
    };
    if (const auto onScreen = pickFrom(true))
        return onScreen;
    return pickFrom(false);
}

std::vector<WindowList::Entry> WindowAX::windowList(DisplayID virtualDisplay) const {
    if (!desktop_.windows)
        return {};
    const auto list = desktop_.windows->windowList(false);
    if (!list)
        return {};
    // Lives for this one call, so each app is asked for its accessibility windows at most once
    // however many windows it has.
    std::map<Pid, AccessibilityWindows> apps;
    std::vector<WindowList::Entry> entries;
    for (const auto& window : *list) {
        // A missing layer becomes -1, which `listable` rejects, so a window of unknown layer is
        // never offered to the device.
        const ServerWindow facts{window.owner, window.bounds, titleOf(window),
                                 window.layer.value_or(-1), window.onScreen};
        if (auto made = entry(facts, window.number, apps, virtualDisplay))
            entries.push_back(std::move(*made));
    }
    return WindowList::wire(entries);
}

std::optional<WindowList::Entry> WindowAX::entry(const ServerWindow& window, WindowNumber number,
                                                 std::map<Pid, AccessibilityWindows>& apps,
                                                 DisplayID virtualDisplay) const {
    // Has to stay ahead of the accessibility query below, which can block on the app; windows that
    // fail here cost no such call.
    if (!listable(window))
        return std::nullopt;
    const auto app = runningApp(window.pid);
    if (!app)
        return std::nullopt;
    auto known = apps.find(window.pid);
    // An empty answer is stored as well, so an app that does not respond is not asked again for
    // its next window.
    if (known == apps.end())
        known = apps.emplace(window.pid, accessibilityWindows(window.pid)).first;
    const auto& ax = known->second;
    // When window numbers are not known all three sets are empty: nothing is dropped as minimised,
    // and each window is then judged by its title alone.
    if (ax.minimized.count(number))
        return std::nullopt;
    // A window the accessibility interface shows must be one the user works in; one it does
    // not show is the user's only when it has a title to tell it by.
    if (ax.showing.count(number) ? !ax.work.count(number)
                                 : (!window.title || window.title->empty()))
        return std::nullopt;
    const DisplayID display = displayOf(window.frame);
    WindowList::Entry made;
    made.id = number;
    made.pid = window.pid;
    made.app = app->name.value_or("");
    made.name = window.title.value_or("");
    // The test against 0 matters because 0 means both "on no display" and "no virtual display".
    // Without it, a window off every display would be reported as on the device whenever
    // `virtualDisplay` is 0.
    if (display != 0 && display == virtualDisplay)
        made.place = WindowList::Place::device;
    else
        made.place = window.onScreen ? WindowList::Place::monitor : WindowList::Place::space;
    if (display != 0 && desktop_.displays) {
        const auto facts = desktop_.displays->display(display);
        // Exact equality, without `frameSlack`: a window one point short of the display's bounds
        // is not full screen.
        made.fullScreen = facts && facts->bounds == window.frame;
    }
    return made;
}

std::vector<std::string> WindowAX::otherTitles(Pid pid, WindowNumber number) const {
    std::vector<std::string> titles;
    const auto list = desktop_.windows ? desktop_.windows->windowList(false) : std::nullopt;
    if (!list)
        return titles;
    for (const auto& window : *list) {
        // A window with no layer fails the comparison with 0 and is left out. Titles are not made
        // unique, and one equal to the asked window's own title is kept.
        if (window.owner == pid && window.layer == 0 && window.number != number &&
            !window.title.empty())
            titles.push_back(window.title);
    }
    return titles;
}

// --- The accessibility interface

std::optional<AXElement> WindowAX::element(AXElement of, const std::string& attribute) const {
    if (!desktop_.accessibility)
        return std::nullopt;
    const auto read = desktop_.accessibility->read(of, attribute);
    // The type is tested as well as the error because `std::get` throws on a mismatch. `children`,
    // `string`, `flag` and `frame` follow the same pattern, so an attribute of an unexpected type
    // reads as absent.
    if (read.error != AXError::success || !std::holds_alternative<AXElement>(read.value))
        return std::nullopt;
    return std::get<AXElement>(read.value);
}

// Takes an optional so that the result of `element` can be passed straight in; none gives no
// children.
std::vector<AXElement> WindowAX::children(std::optional<AXElement> of) const {
    if (!of || !desktop_.accessibility)
        return {};
    const auto read = desktop_.accessibility->read(*of, "AXChildren");
    if (read.error != AXError::success ||
        !std::holds_alternative<std::vector<AXElement>>(read.value))
        return {};
    return std::get<std::vector<AXElement>>(read.value);
}

std::optional<std::string> WindowAX::string(AXElement of, const std::string& attribute) const {
    if (!desktop_.accessibility)
        return std::nullopt;
    const auto read = desktop_.accessibility->read(of, attribute);
    if (read.error != AXError::success || !std::holds_alternative<std::string>(read.value))
        return std::nullopt;
    return std::get<std::string>(read.value);
}

std::optional<bool> WindowAX::flag(AXElement of, const std::string& attribute) const {
    if (!desktop_.accessibility)
        return std::nullopt;
    const auto read = desktop_.accessibility->read(of, attribute);
    if (read.error != AXError::success || !std::holds_alternative<bool>(read.value))
        return std::nullopt;
    return std::get<bool>(read.value);
}

// Needs both reads to succeed, so a frame with only a position or only a size is never returned.
std::optional<Rect> WindowAX::frame(AXElement window) const {
    if (!desktop_.accessibility)
        return std::nullopt;
    const auto position = desktop_.accessibility->read(window, "AXPosition");
    if (position.error != AXError::success || !std::holds_alternative<Point>(position.value))
        return std::nullopt;
    const auto size = desktop_.accessibility->read(window, "AXSize");
    if (size.error != AXError::success || !std::holds_alternative<Size>(size.value))
        return std::nullopt;
    return Rect{std::get<Point>(position.value), std::get<Size>(size.value)};
}

std::vector<int> WindowAX::setFrame(AXElement window, const Rect& frame) const {
    if (!desktop_.accessibility)
        return {AXError::failure};
    auto& ax = *desktop_.accessibility;
    // Size first so the position fits on the target display, and again because an app may
    // shrink a window to fit where it was.
    std::vector<int> errors;
    // A braced list is evaluated left to right, which fixes the order of the writes, and all three
    // run even if an earlier one fails. The result does not say which write an error came from,
    // and an empty result means only that the writes reported success, as the frame is not read
    // back.
    for (const int error :
         {ax.write(window, "AXSize", frame.size), ax.write(window, "AXPosition", frame.origin),
          ax.write(window, "AXSize", frame.size)}) {
        if (error != AXError::success)
            errors.push_back(error);
    }
    return errors;
}

std::string WindowAX::frameText(const std::optional<Rect>& frame) const {
    if (!frame)
        return "nowhere Accessibility says";
    return whole(frame->origin.x) + "," + whole(frame->origin.y) + " " + whole(frame->size.width) +
           "\u00D7" + whole(frame->size.height) + " on display " +
           std::to_string(displayOf(*frame));
}

// An attribute that is absent or cannot be read counts as not full screen.
bool WindowAX::isFullScreen(AXElement window) const {
    return flag(window, "AXFullScreen").value_or(false);
}

bool WindowAX::isStandard(AXElement window) const {
    const auto subrole = string(window, "AXSubrole");
    return subrole && (*subrole == "AXStandardWindow" || *subrole == "AXDialog");
}

std::string WindowAX::appName(AXElement of) const {
    const auto pid = desktop_.accessibility ? desktop_.accessibility->owner(of) : std::nullopt;
    if (!pid)
        return "an app";
    const auto app = runningApp(*pid);
    if (!app || !app->name || app->name->empty())
        return "an app";
    return *app->name;
}

// An empty result can mean no windows or an app that did not answer, so it is no proof that the
// app has none.
std::vector<AXElement> WindowAX::appWindows(Pid pid) const {
    if (!desktop_.accessibility)
        return {};
    const auto app = desktop_.accessibility->application(pid, messagingTimeout);
    const auto read = desktop_.accessibility->read(app, "AXWindows");
    if (read.error != AXError::success ||
        !std::holds_alternative<std::vector<AXElement>>(read.value))
        return {};
    return std::get<std::vector<AXElement>>(read.value);
}

std::optional<AXElement> WindowAX::focusedWindow(Pid pid) const {
    if (!desktop_.accessibility)
        return std::nullopt;
    return element(desktop_.accessibility->application(pid, messagingTimeout), "AXFocusedWindow");
}

bool WindowAX::sameWindow(AXElement window, WindowNumber number) const {
    // Numbers from 0xF0000000 up are the host's own, for windows it could not number.
    if (number > 0xEFFFFFFF || !numbersKnown())
        return true;
    WindowNumber got = 0;
    // The test for 0 keeps an element that answers with no number from matching a wanted number of
    // 0.
    return desktop_.accessibility->windowNumber(window, got) == AXError::success && got != 0 &&
           got == number;
}

// When numbers are known, a failed call gives 0 at once and `frame` goes unused. The search by
// frame and title runs only when the number call is unavailable.
WindowNumber WindowAX::windowNumber(AXElement window, const Rect& frame) const {
    if (numbersKnown()) {
        WindowNumber got = 0;
        if (desktop_.accessibility->windowNumber(window, got) != AXError::success)
            return 0;
        return got;
    }
    if (!desktop_.accessibility || !desktop_.windows)
        return 0;
    const auto pid = desktop_.accessibility->owner(window);
    const auto title = string(window, "AXTitle");
    const auto list = desktop_.windows->windowList(false);
    if (!pid || !list)
        return 0;
    std::vector<WindowNumber> candidates;
    for (const auto& entry : *list) {
        if (entry.owner != *pid || entry.layer != 0 || entry.number == 0 ||
            !sameFrame(entry.bounds, frame))
            continue;
        // Titles rule an entry out only when both sides have one to compare; if either is missing,
        // the frame alone decides.
        if (title && !entry.title.empty() && entry.title != *title)
            continue;
        candidates.push_back(entry.number);
    }
    // Two windows of one app with the same frame and title give two candidates and hence 0, rather
    // than a guess that could act on the wrong window.
    return candidates.size() == 1 ? candidates.front() : 0;
}

std::vector<WindowAX::Listed> WindowAX::listed(const std::vector<AXElement>& windows) const {
    const bool known = numbersKnown();
    std::vector<Listed> result;
    for (const auto window : windows) {
        // At most one of the two fields gets filled, which spares the frame reads when numbers are
        // known. If the number call then fails for an element, both stay none, but the element
        // keeps its place in the result.
        Listed one{window, std::nullopt, std::nullopt};
        if (known) {
            WindowNumber got = 0;
            if (desktop_.accessibility->windowNumber(window, got) == AXError::success && got != 0)
                one.number = got;
        } else {
            one.frame = frame(window);
        }
        result.push_back(one);
    }
    return result;
}

std::optional<AXElement> WindowAX::find(WindowNumber number, const std::vector<Listed>& windows,
                                        const Rect& wanted) const {
    // Built in the same order as `windows`, since the picked index is used to look up the element
    // there. A window with no frame counts as not matching.
    std::vector<WindowMatch::Candidate> candidates;
    for (const auto& window : windows)
        candidates.push_back(WindowMatch::Candidate{
            window.number, window.frame && sameFrame(*window.frame, wanted)});
    const auto index = WindowMatch::pick(number, candidates, numbersKnown());
    if (!index)
        return std::nullopt;
    return windows[*index].window;
}

WindowAX::AccessibilityWindows WindowAX::accessibilityWindows(Pid pid) const {
    AccessibilityWindows windows;
    if (!numbersKnown())
        return windows;
    for (const auto window : appWindows(pid)) {
        WindowNumber number = 0;
        // The sets are keyed by number, so an element without one is left out, and `entry` will
        // then treat that window as not shown by accessibility.
        if (desktop_.accessibility->windowNumber(window, number) != AXError::success || number == 0)
            continue;
        windows.showing.insert(number);
        // A window whose subrole cannot be read stays in `showing` but not in `work`, which makes
        // `entry` drop it even if it has a title.
        const auto subrole = string(window, "AXSubrole");
        if (subrole && (*subrole == "AXStandardWindow" || *subrole == "AXDialog"))
            windows.work.insert(number);
        if (flag(window, "AXMinimized").value_or(false))
            windows.minimized.insert(number);
    }
    return windows;
}

// Walks the app's whole menu bar, with four reads per item, so 100 items take 400 calls to the
// app. `elements` and `menus` are filled in step so that positions found in the plain data lead
// back to the elements.
std::vector<AXElement> WindowAX::windowMenuItems(Pid pid, WindowNumber number,
                                                 const std::optional<std::string>& title) const {
    if (!desktop_.accessibility)
        return {};
    auto& ax = *desktop_.accessibility;
    const auto bar = element(ax.application(pid, messagingTimeout), "AXMenuBar");
    std::vector<std::vector<AXElement>> elements;
    std::vector<std::vector<WindowMenu::Item>> menus;
    for (const auto barItem : children(bar)) {
        const auto menu = children(barItem);
        std::vector<AXElement> items;
        // A bar item without a menu still adds an empty list to both vectors; skipping it would
        // shift the index that `find` returns away from its elements.
        if (!menu.empty())
            items = children(menu.front());
        std::vector<WindowMenu::Item> read;
        for (const auto item : items) {
            WindowMenu::Item one;
            one.title = string(item, "AXTitle").value_or("");
            one.commandKey = string(item, "AXMenuItemCmdChar");
            const auto modifiers = ax.read(item, "AXMenuItemCmdModifiers");
            // If the modifiers cannot be read, the item keeps the default value from
            // `WindowMenu::Item`.
            if (modifiers.error == AXError::success &&
                std::holds_alternative<std::int64_t>(modifiers.value))
                one.modifiers = std::get<std::int64_t>(modifiers.value);
            one.mark = string(item, "AXMenuItemMarkChar");
            read.push_back(std::move(one));
        }
        elements.push_back(std::move(items));
        menus.push_back(std::move(read));
    }
    const auto windowMenu = WindowMenu::find(menus);
    if (!windowMenu)
        return {};
    // The app's other titles go along so that matching can take into account items that name a
    // different window; a window without a title is matched as an empty string.
    const auto matched =
        WindowMenu::match(title.value_or(""), menus[*windowMenu], otherTitles(pid, number));
    std::vector<AXElement> result;
    // Keeps the order of `matched`, which is the order in which the caller tries the items.
    for (const auto position : matched)
        result.push_back(elements[*windowMenu][position]);
    return result;
}

} // namespace orvanta
