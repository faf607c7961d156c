// The simulated desktop's accessibility tree: apps, their windows, menu bars and Window menus,
// as elements whose attributes read and change the one state the window server lists, with the
// notices an observer of the apps receives; the elements inside windows and the keyboard focus.

#include "OrvantaKit/support/UnicodeText.h"
#include "platform/sim/SimDesktop.h"

#include <algorithm>
#include <utility>

namespace orvanta {
namespace {

// An element's handle: its kind in the top byte, the app's process id below it, and the kind's
// own number (a window number, a menu's or an item's position) in the low 32 bits.
enum class Kind : std::uint64_t {
    // The numbering starts at 1 so that a zero handle decodes to nothing, and systemWide has to
    // stay last because decode takes it as the upper bound.
    app = 1,
    window,
    menuBar,
    barItem,
    menu,
    menuItem,
    element,
    systemWide
};

// Packs the three parts into one number. Window 7 of process 300 becomes 0x0200012C00000007: kind
// 2 on top, 0x12C for the process, 7 below. Only the low 24 bits of the process id are kept, so a
// larger id would come back from decode as a different process.
AXElement element(Kind kind, Pid pid, std::uint32_t payload = 0) {
    return AXElement{
        (static_cast<std::uint64_t>(kind) << 56) |
        ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) & 0xFFFFFF) << 32) | payload};
}

// The parts of a handle as they were packed. That a handle decodes says nothing about whether its
// app, window or element still exists, so each user looks those up again.
struct Decoded {
    Kind kind;
    Pid pid;
    std::uint32_t payload;
};

// Checks the kind alone. Nothing is looked up, so a handle to a closed window still decodes and is
// turned down later by the method that uses it.
std::optional<Decoded> decode(AXElement e) {
    const auto kind = e.id >> 56;
    if (kind < 1 || kind > static_cast<std::uint64_t>(Kind::systemWide))
        return std::nullopt;
    return Decoded{static_cast<Kind>(kind), static_cast<Pid>((e.id >> 32) & 0xFFFFFF),
                   static_cast<std::uint32_t>(e.id & 0xFFFFFFFF)};
}

// Menu items are numbered within their menu: the menu's position above, the item's below.
std::uint32_t itemNumber(std::uint32_t menu, std::uint32_t item) {
    // Item 3 of menu 1 becomes 65539, that is 65536 + 3. The readers of menu items undo this with
    // a shift by 16 and a mask of 0xFFFF, so the three places must change together.
    return (menu << 16) | (item & 0xFFFF);
}

// A window counts as being on the display that holds this point, which settles the case of a
// window lying across two displays.
Point midpoint(const Rect& r) {
    return Point{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
}

// The right and bottom edges are left out, so displays that touch never share a point: with one
// spanning x 0 to 1920 and the next starting at 1920, x = 1920 belongs to the second alone.
bool contains(const Rect& r, Point p) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

// Marks apps put before a minimised window's item, and before none.
const std::string minimizedMark = "\u25C6";

// Element text is held in UTF-16 so that lengths and ranges can index it directly; it turns into
// UTF-8 only on its way out to a reader.
std::string utf8(const std::u16string& text) {
    return UnicodeText::utf8(icu::UnicodeString(text.data(), static_cast<std::int32_t>(text.size())));
}

} // namespace

// Builds the handle without checking that the window exists or belongs to the process; the methods
// that accept a handle do that.
AXElement SimDesktop::windowElement(Pid pid, WindowNumber number) {
    return element(Kind::window, pid, number);
}

// Returns a pointer into the window list, or null for an unknown number. The caller holds the
// lock, and must not keep the pointer across a reordering such as bringForward, after which it
// points at whichever window has moved into that place.
SimWindow* SimDesktop::findWindow(WindowNumber number) {
    for (auto& window : state_.windows)
        if (window.number == number)
            return &window;
    return nullptr;
}

AXElement SimDesktop::elementOf(Pid pid, std::uint32_t number) {
    return element(Kind::element, pid, number);
}

// The system-wide element belongs to no app, so its handle carries process 0. That is why read
// handles it before looking for an app.
AXElement SimDesktop::systemWide(double) {
    return element(Kind::systemWide, 0);
}

// Elements inside windows are tried before the windows, so the more specific answer wins. A point
// over neither gives noValue.
AXRead SimDesktop::elementAtPosition(Point point) {
    std::lock_guard lock(mutex_);
    // Dereferences findApp without a check, so both loops below make sure the app exists before
    // they call this. An app that has stopped answering gives an error here, not the next thing
    // underneath.
    const auto answer = [this](Pid pid, AXElement found) {
        return findApp(pid)->answers ? AXRead{AXError::success, found}
                                     : AXRead{AXError::cannotComplete, {}};
    };
    for (const auto& element : state_.elements)
        if (element.frame && contains(*element.frame, point) && findApp(element.pid) != nullptr)
            return answer(element.pid, elementOf(element.pid, element.number));
    // The window list runs from front to back, so the first window hit is the topmost one at the
    // point. Windows on other layers are passed over.
    for (const auto& window : state_.windows)
        if (window.onScreen && window.layer == 0 && contains(window.bounds, point) &&
            findApp(window.pid) != nullptr)
            return answer(window.pid, windowElement(window.pid, window.number));
    return {AXError::noValue, {}};
}

// Hands out a copy, so the caller can go on reading it after the lock is released and the list has
// changed.
std::optional<SimWindow> SimDesktop::window(WindowNumber number) const {
    std::lock_guard lock(mutex_);
    for (const auto& window : state_.windows)
        if (window.number == number)
            return window;
    return std::nullopt;
}

// Takes no lock, as its callers here already hold it. The result 0 stands for no online display at
// the point, and where two displays overlap the first in the list wins.
DisplayID SimDesktop::displayUnder(Point point) const {
    for (const auto& display : state_.displays)
        if (display.online && contains(display.bounds, point))
            return display.id;
    return 0;
}

// Schedules work on the desktop's timer from whichever thread the caller is on. The work given
// here takes the desktop's lock itself when it touches state, so callers can use this while
// holding the lock and leave the work for later.
void SimDesktop::laterFromAnyThread(double seconds, std::function<void(SimDesktop&)> work) {
    if (!timing_ || !timing_->post) {
        later(seconds, std::move(work));
        return;
    }
    // The weak reference keeps posted work from prolonging the desktop's life; if the desktop has
    // gone by then, the work is dropped. The lambda is mutable because it moves the work out of
    // its own capture.
    timing_->post([weak = weak_from_this(), seconds, work = std::move(work)]() mutable {
        if (const auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->later(seconds, std::move(work));
        }
    });
}

// Saves the state, then tells the observers of the window's app about the change. Callers finish
// all their changes to the window first, since the save happens right here while the notice goes
// out later.
void SimDesktop::noticeWindow(const SimWindow& window, const std::string& notice) {
    // Every change of a window comes with a notice: its new state outlives the process.
    saveStateLocked();
    // Such windows are absent from the app's AXWindows list, so observers hear nothing of them.
    // The state has been saved by this point all the same.
    if (!window.accessible || window.layer != 0)
        return;
    const Pid pid = window.pid;
    const AXElement subject = windowElement(pid, window.number);
    // Captures the process and the handle by value. The window reference could point at another
    // window by the time this runs, because the list gets reordered.
    laterFromAnyThread(0, [pid, subject, notice](SimDesktop& desktop) {
        std::vector<WindowNotice> receivers;
        {
            // The receivers are copied under the lock and called after it is released, so a
            // receiver may read the desktop or end its own observation without deadlocking. One
            // that is removed between the copy and the call still gets this notice.
            std::lock_guard lock(desktop.mutex_);
            for (const auto& [token, observer] : desktop.windowObservers_)
                if (observer.pid == pid)
                    receivers.push_back(observer.notice);
        }
        for (const auto& receiver : receivers)
            receiver(notice, subject);
    });
}

// Tells app observers of a launch when the flag is true, of an activation otherwise. Unlike window
// notices these are not filtered by process, so each registered observer is considered.
void SimDesktop::noticeApp(Pid pid, bool launched) {
    laterFromAnyThread(0, [pid, launched](SimDesktop& desktop) {
        std::vector<AppNotice> receivers;
        {
            std::lock_guard lock(desktop.mutex_);
            for (const auto& [token, observer] : desktop.appObservers_)
                receivers.push_back(launched ? observer.launched : observer.activated);
        }
        // An observer may have given just one of its two callbacks; the empty one is skipped,
        // since calling an empty std::function throws.
        for (const auto& receiver : receivers)
            if (receiver)
                receiver(pid);
    });
}

// Moves the window to the head of the list, which is the front of the stacking order, and keeps
// the order of the others. With A, B, C, bringing C forward gives C, A, B, and the caller's
// reference to C now shows B. Callers therefore do this last. The window must be in the list, or
// found + 1 would step past the end.
void SimDesktop::bringForward(SimWindow& window) {
    const WindowNumber number = window.number;
    const auto found = std::find_if(state_.windows.begin(), state_.windows.end(),
                                    [number](const SimWindow& w) { return w.number == number; });
    std::rotate(state_.windows.begin(), found, found + 1);
}

// Builds the menus afresh from the window list on each call, so item positions follow the stacking
// order. The three fixed entries put window items at position 3 and up. An item's handle names a
// position, not a window: after a window is brought forward, the same handle can stand for a
// different one.
std::vector<std::pair<std::string, std::vector<SimDesktop::MenuEntry>>>
SimDesktop::menusOf(const SimApp& app) const {
    std::vector<MenuEntry> appMenu{{"Quit", "Q", 0, std::nullopt, std::nullopt, false}};
    // Minimize is the one entry with its last field true, and perform goes by that flag rather
    // than by the title. The entry with the empty title is the separator before the windows.
    std::vector<MenuEntry> windowMenu{
        {"Minimize", "M", 0, std::nullopt, std::nullopt, true},
        {"Zoom", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
    };
    // There is no test of window.accessible here, so a titled window that AXWindows leaves out can
    // still be found and brought forward through this menu.
    for (const auto& window : state_.windows) {
        if (window.pid != app.pid || window.layer != 0 || window.title.empty())
            continue;
        // Some windows are set to carry no mark while minimised, so a missing mark does not prove
        // that a window is open.
        std::optional<std::string> mark;
        if (window.minimized && !window.unmarkedWhenMinimized)
            mark = minimizedMark;
        windowMenu.push_back(
            {window.title, std::nullopt, std::nullopt, mark, window.number, false});
    }
    // The order is the numbering used in handles: menu 0 is the app's own, menu 1 is Window. An
    // app without a name still gets a titled first menu.
    return {{app.name.value_or("App"), appMenu}, {"Window", windowMenu}};
}

AXElement SimDesktop::application(Pid pid, double) {
    return element(Kind::app, pid);
}

// Tells which process a handle belongs to, or nothing once its target is gone. It does not ask
// whether the app answers, so a hung app's elements still have an owner.
std::optional<Pid> SimDesktop::owner(AXElement e) {
    std::lock_guard lock(mutex_);
    const auto decoded = decode(e);
    if (!decoded || findApp(decoded->pid) == nullptr)
        return std::nullopt;
    // The handle carries the process and the window number separately, so both must agree with the
    // window found. Menu handles get no such check beyond the app's existence.
    if (decoded->kind == Kind::window) {
        const auto* window = findWindow(decoded->payload);
        if (window == nullptr || window->pid != decoded->pid)
            return std::nullopt;
    }
    if (decoded->kind == Kind::element) {
        const auto* element = findElement(decoded->payload);
        if (element == nullptr || element->pid != decoded->pid)
            return std::nullopt;
    }
    return decoded->pid;
}

// Failures are settled in a fixed order: a missing app gives invalidElement, then a hung app gives
// cannotComplete, and only then are the element and the attribute looked at. A hung app therefore
// gives the same error even for a window that has closed.
AXRead SimDesktop::read(AXElement e, const std::string& attribute) {
    std::lock_guard lock(mutex_);
    const auto decoded = decode(e);
    // Handled ahead of the app lookup, because this element has no app of its own. Whether it can
    // answer depends on the app that owns the focused element.
    if (decoded && decoded->kind == Kind::systemWide) {
        if (attribute != "AXFocusedUIElement")
            return {AXError::attributeUnsupported, {}};
        const auto* focused = focusedLocked();
        if (focused == nullptr)
            return {AXError::noValue, {}};
        if (!findApp(focused->pid)->answers)
            return {AXError::cannotComplete, {}};
        return {AXError::success, elementOf(focused->pid, focused->number)};
    }
    const SimApp* app = decoded ? findApp(decoded->pid) : nullptr;
    if (app == nullptr)
        return {AXError::invalidElement, {}};
    if (!app->answers)
        return {AXError::cannotComplete, {}};
    const Pid pid = decoded->pid;
    const auto unsupported = AXRead{AXError::attributeUnsupported, {}};

    // The app's listed windows from front to back. The pointers lead into the state's own list, so
    // they are good only while this call holds the lock and leaves the list as it is.
    const auto appWindows = [&] {
        std::vector<const SimWindow*> windows;
        for (const auto& window : state_.windows)
            if (window.pid == pid && window.layer == 0 && window.accessible)
                windows.push_back(&window);
        return windows;
    };

    switch (decoded->kind) {
    case Kind::app: {
        if (attribute == "AXWindows") {
            std::vector<AXElement> list;
            for (const auto* window : appWindows())
                list.push_back(windowElement(pid, window->number));
            return {AXError::success, list};
        }
        // The first match is the frontmost open window, as the list is in stacking order. When all
        // of the app's windows are minimised there is no focused one, and the answer is noValue.
        if (attribute == "AXFocusedWindow") {
            // Also a window the app leaves out of its list, once it is in front.
            for (const auto& window : state_.windows)
                if (window.pid == pid && window.layer == 0 && !window.minimized)
                    return {AXError::success, windowElement(pid, window.number)};
            return {AXError::noValue, {}};
        }
        if (attribute == "AXMenuBar")
            return {AXError::success, element(Kind::menuBar, pid)};
        // An unnamed app reads as an empty title here, although its first menu shows a placeholder
        // name.
        if (attribute == "AXTitle")
            return {AXError::success, app->name.value_or("")};
        if (attribute == "AXRole")
            return {AXError::success, std::string("AXApplication")};
        if (attribute == "AXManualAccessibility")
            return {AXError::success, app->manualAccessibility};
        if (attribute == "AXEnhancedUserInterface")
            return {AXError::success, app->enhancedUserInterface};
        return unsupported;
    }
    // A window with deadElement set stays in the window list, yet each use of its handle fails as
    // if it had closed.
    case Kind::window: {
        const SimWindow* window = findWindow(decoded->payload);
        if (window == nullptr || window->pid != pid || window->deadElement)
            return {AXError::invalidElement, {}};
        if (attribute == "AXRole")
            return {AXError::success, std::string("AXWindow")};
        if (attribute == "AXPosition")
            return {AXError::success, window->bounds.origin};
        if (attribute == "AXSize")
            return {AXError::success, window->bounds.size};
        if (attribute == "AXTitle")
            return {AXError::success, window->title};
        if (attribute == "AXSubrole")
            return {AXError::success, window->subrole};
        if (attribute == "AXMinimized")
            return {AXError::success, window->minimized};
        if (attribute == "AXFullScreen")
            return {AXError::success, window->fullScreen};
        // Main is the frontmost unminimised window among the accessible ones. If an inaccessible
        // window lies in front of an accessible one, AXFocusedWindow names the first while AXMain
        // is true for the second.
        if (attribute == "AXMain") {
            const auto windows = appWindows();
            const auto first = std::find_if(windows.begin(), windows.end(),
                                            [](const SimWindow* w) { return !w->minimized; });
            return {AXError::success, first != windows.end() && *first == window};
        }
        return unsupported;
    }
    case Kind::menuBar: {
        if (attribute != "AXChildren")
            return unsupported;
        std::vector<AXElement> items;
        const auto menus = menusOf(*app);
        for (std::uint32_t i = 0; i < menus.size(); ++i)
            items.push_back(element(Kind::barItem, pid, i));
        return {AXError::success, items};
    }
    // A bar item and the menu below it share one number and one title. They differ in their
    // children: the bar item has exactly one, its menu, and the menu has the entries.
    case Kind::barItem:
    case Kind::menu: {
        const auto menus = menusOf(*app);
        if (decoded->payload >= menus.size())
            return {AXError::invalidElement, {}};
        if (attribute == "AXTitle")
            return {AXError::success, menus[decoded->payload].first};
        if (attribute != "AXChildren")
            return unsupported;
        if (decoded->kind == Kind::barItem)
            return {AXError::success,
                    std::vector<AXElement>{element(Kind::menu, pid, decoded->payload)}};
        std::vector<AXElement> items;
        const auto& entries = menus[decoded->payload].second;
        for (std::uint32_t i = 0; i < entries.size(); ++i)
            items.push_back(element(Kind::menuItem, pid, itemNumber(decoded->payload, i)));
        return {AXError::success, items};
    }
    // The position is checked against menus built just now, so an item past the end of a list that
    // has shrunk is reported as invalid.
    case Kind::menuItem: {
        const auto menus = menusOf(*app);
        const std::uint32_t menu = decoded->payload >> 16;
        const std::uint32_t item = decoded->payload & 0xFFFF;
        if (menu >= menus.size() || item >= menus[menu].second.size())
            return {AXError::invalidElement, {}};
        const auto& entry = menus[menu].second[item];
        // Keeps apart what is absent and what is empty: an item with no key or mark gives noValue,
        // while a separator's empty title is read as a success.
        const auto textOrNothing = [](const std::optional<std::string>& text) {
            return text ? AXRead{AXError::success, *text} : AXRead{AXError::noValue, {}};
        };
        if (attribute == "AXTitle")
            return {AXError::success, entry.title};
        if (attribute == "AXMenuItemCmdChar")
            return textOrNothing(entry.commandKey);
        if (attribute == "AXMenuItemMarkChar")
            return textOrNothing(entry.mark);
        if (attribute == "AXMenuItemCmdModifiers")
            return entry.modifiers ? AXRead{AXError::success, *entry.modifiers}
                                   : AXRead{AXError::noValue, {}};
        return unsupported;
    }
    // Role, value, length and selection always have an answer for an element that exists; subrole,
    // position and size may be unset and then give noValue.
    case Kind::element: {
        const auto* element = findElement(decoded->payload);
        if (element == nullptr || element->pid != pid)
            return {AXError::invalidElement, {}};
        const auto noValue = AXRead{AXError::noValue, {}};
        if (attribute == "AXRole")
            return {AXError::success, element->role};
        if (attribute == "AXSubrole")
            return element->subrole ? AXRead{AXError::success, *element->subrole} : noValue;
        if (attribute == "AXPosition")
            return element->frame ? AXRead{AXError::success, element->frame->origin} : noValue;
        if (attribute == "AXSize")
            return element->frame ? AXRead{AXError::success, element->frame->size} : noValue;
        if (attribute == "AXValue")
            return {AXError::success, utf8(element->text)};
        // Counts UTF-16 units, not characters or UTF-8 bytes. An emoji outside the basic plane
        // counts as 2 here, though it takes 4 bytes in AXValue. Ranges passed to AXStringForRange
        // count in the same units.
        if (attribute == "AXNumberOfCharacters")
            return {AXError::success, static_cast<std::int64_t>(element->text.size())};
        if (attribute == "AXSelectedTextRange")
            return {AXError::success, AXRange{element->selectionStart, element->selectionLength}};
        return unsupported;
    }
    // Already answered at the top; the case is here so that the switch covers each kind.
    case Kind::systemWide:
        break;
    }
    return unsupported;
}

// Answers one question, the text within a range of an element. The app's existence and
// responsiveness are checked first, as in read, and the parameter's type and bounds last.
AXRead SimDesktop::readParameterized(AXElement e, const std::string& attribute,
                                     const AXValue& parameter) {
    std::lock_guard lock(mutex_);
    const auto decoded = decode(e);
    const SimApp* app = decoded ? findApp(decoded->pid) : nullptr;
    if (app == nullptr)
        return {AXError::invalidElement, {}};
    if (!app->answers)
        return {AXError::cannotComplete, {}};
    if (decoded->kind != Kind::element || attribute != "AXStringForRange")
        return {AXError::attributeUnsupported, {}};
    const auto* element = findElement(decoded->payload);
    if (element == nullptr || element->pid != decoded->pid)
        return {AXError::invalidElement, {}};
    if (!std::holds_alternative<AXRange>(parameter))
        return {AXError::illegalArgument, {}};
    const auto range = std::get<AXRange>(parameter);
    const auto size = static_cast<std::int64_t>(element->text.size());
    // Comparing the length with what remains after the location avoids adding two large numbers,
    // which could overflow. With 5 units of text, location 3 and length 2 pass and length 3 is
    // refused; location 5 with length 0 passes and gives empty text. The checks also keep substr
    // from throwing.
    if (range.location < 0 || range.length < 0 || range.location > size ||
        range.length > size - range.location)
        return {AXError::illegalArgument, {}};
    return {AXError::success,
            utf8(element->text.substr(static_cast<std::size_t>(range.location),
                                      static_cast<std::size_t>(range.length)))};
}

// Returns an error code and changes nothing unless the handle, the app and the value's type all
// pass. Success means that the request was accepted: a full-screen change happens later and may
// still come to nothing.
int SimDesktop::write(AXElement e, const std::string& attribute, const AXValue& value) {
    std::lock_guard lock(mutex_);
    const auto decoded = decode(e);
    const SimApp* app = decoded ? findApp(decoded->pid) : nullptr;
    if (app == nullptr)
        return AXError::invalidElement;
    if (!app->answers)
        return AXError::cannotComplete;
    if (decoded->kind == Kind::app &&
        (attribute == "AXManualAccessibility" || attribute == "AXEnhancedUserInterface")) {
        if (!std::holds_alternative<bool>(value))
            return AXError::illegalArgument;
        // Looked up again because app is a pointer to const.
        auto* switched = findApp(decoded->pid);
        (attribute == "AXManualAccessibility" ? switched->manualAccessibility
                                              : switched->enhancedUserInterface) =
            std::get<bool>(value);
        return AXError::success;
    }
    // Past this point only windows can be written; elements inside windows and menus are read-only
    // here.
    if (decoded->kind != Kind::window)
        return AXError::attributeUnsupported;
    SimWindow* window = findWindow(decoded->payload);
    if (window == nullptr || window->pid != decoded->pid || window->deadElement)
        return AXError::invalidElement;

    if (attribute == "AXPosition" || attribute == "AXSize") {
        const bool position = attribute == "AXPosition";
        // The type is checked before std::get, which throws when the variant holds something else.
        if (position ? !std::holds_alternative<Point>(value) : !std::holds_alternative<Size>(value))
            return AXError::illegalArgument;
        // A full-screen window keeps its Space's frame.
        if (window->refusesFrames || window->fullScreen)
            return AXError::cannotComplete;
        if (position)
            window->bounds.origin = std::get<Point>(value);
        else
            window->bounds.size = std::get<Size>(value);
        // The window joins its Space before the notice, because noticeWindow saves the state and
        // the saved copy should already hold the new Space.
        joinSpaceUnder(*window);
        noticeWindow(*window, position ? "AXWindowMoved" : "AXWindowResized");
        return AXError::success;
    }
    if (attribute == "AXFullScreen") {
        if (!std::holds_alternative<bool>(value))
            return AXError::illegalArgument;
        const bool on = std::get<bool>(value);
        // The change shows once the animation has run.
        laterFromAnyThread(state_.fullScreenDelay,
                           [number = window->number, on](SimDesktop& desktop) {
                               // The work carries the window's number instead of a pointer, as the
                               // window may close or change places during the delay.
                               // setFullScreenLocked looks it up again and does nothing if it is
                               // gone.
                               std::lock_guard lock(desktop.mutex_);
                               desktop.setFullScreenLocked(number, on);
                           });
        return AXError::success;
    }
    if (attribute == "AXMinimized") {
        if (!std::holds_alternative<bool>(value))
            return AXError::illegalArgument;
        const bool minimized = std::get<bool>(value);
        // Writing the value it already has succeeds without a notice or a save.
        if (window->minimized == minimized)
            return AXError::success;
        window->minimized = minimized;
        window->onScreen = !minimized;
        // Only the return from the Dock sends a notice, and noticeWindow saves as part of that.
        // Minimising sends none here, so it has to save the state itself.
        if (!minimized)
            noticeWindow(*window, "AXWindowDeminiaturized");
        else
            saveStateLocked();
        return AXError::success;
    }
    // Only true has an effect. False, or a value of another type, is accepted and ignored.
    if (attribute == "AXMain") {
        if (std::holds_alternative<bool>(value) && std::get<bool>(value))
            bringForward(*window);
        return AXError::success;
    }
    return AXError::attributeUnsupported;
}

// Carries out the change once the delay has passed. The caller holds the lock. A window that has
// gone, or is already in the wanted state, is left alone, so two equal requests in a row give one
// notice.
void SimDesktop::setFullScreenLocked(WindowNumber number, bool on) {
    SimWindow* window = findWindow(number);
    if (window == nullptr || window->fullScreen == on)
        return;
    if (!on) {
        window->fullScreen = false;
        // The frame kept on entering full screen is put back; with none kept, the window stays at
        // its present size.
        window->bounds = window->windowedBounds.value_or(window->bounds);
        window->windowedBounds.reset();
        noticeWindow(*window, "AXWindowResized");
        return;
    }
    // The writer has already been told of success, so a refusal shows only in the state staying as
    // it was and no notice arriving.
    if (window->refusesFullScreen)
        return;
    DisplayID target = displayUnder(midpoint(window->bounds));
    // This choice of display serves for one change only: it is cleared even if that display turns
    // out to be offline, and then the display under the window is used.
    if (window->fullScreenElsewhere) {
        const auto* elsewhere = findDisplay(*window->fullScreenElsewhere);
        if (elsewhere != nullptr && elsewhere->online)
            target = elsewhere->id;
        window->fullScreenElsewhere.reset();
    }
    // A window whose midpoint lies on no online display goes to the main one.
    if (target == 0)
        target = mainLocked();
    const auto* display = findDisplay(target);
    if (display == nullptr)
        return;
    // The windowed frame must be kept before the display's frame overwrites it, or leaving full
    // screen would have nothing to go back to.
    window->windowedBounds = window->bounds;
    window->bounds = display->bounds;
    window->fullScreen = true;
    noticeWindow(*window, "AXWindowResized");
}

// Supports two actions: AXRaise on a window and AXPress on a menu item. The checks on the app come
// first, as in read and write.
int SimDesktop::perform(AXElement e, const std::string& action) {
    std::lock_guard lock(mutex_);
    const auto decoded = decode(e);
    const SimApp* app = decoded ? findApp(decoded->pid) : nullptr;
    if (app == nullptr)
        return AXError::invalidElement;
    if (!app->answers)
        return AXError::cannotComplete;
    if (decoded->kind == Kind::window) {
        SimWindow* window = findWindow(decoded->payload);
        if (window == nullptr || window->pid != decoded->pid || window->deadElement)
            return AXError::invalidElement;
        if (action != "AXRaise")
            return AXError::actionUnsupported;
        // Changes only the stacking order; which app is in front stays as it was.
        bringForward(*window);
        return AXError::success;
    }
    if (decoded->kind != Kind::menuItem || action != "AXPress")
        return AXError::actionUnsupported;
    // The menus are a copy of their own, so the entry taken from them stays valid while the window
    // list changes below. They are in the same order as those a reader has just listed, provided
    // no window has moved since.
    const auto menus = menusOf(*app);
    const std::uint32_t menu = decoded->payload >> 16;
    const std::uint32_t item = decoded->payload & 0xFFFF;
    if (menu >= menus.size() || item >= menus[menu].second.size())
        return AXError::invalidElement;
    const auto& entry = menus[menu].second[item];
    // Takes the app's frontmost open window, the first match in the list, and stops there.
    if (entry.minimizes) {
        for (auto& window : state_.windows) {
            if (window.pid == app->pid && window.layer == 0 && window.accessible &&
                !window.minimized) {
                window.minimized = true;
                window.onScreen = false;
                break;
            }
        }
        return AXError::success;
    }
    // Entries that stand for no window, such as Quit, Zoom and the separator, accept the press and
    // do nothing.
    if (!entry.window)
        return AXError::success;
    SimWindow* window = findWindow(*entry.window);
    if (window == nullptr)
        return AXError::success;
    // The window comes in front of its app's others at once; the app itself comes forward once
    // its activation has taken effect.
    if (state_.front != app->pid) {
        // Checked again when the delay is over: the app may have quit, or an earlier press may
        // have brought it forward already. Two quick presses thus lead to one activation notice.
        laterFromAnyThread(state_.activationDelay, [pid = app->pid](SimDesktop& desktop) {
            std::lock_guard lock(desktop.mutex_);
            if (desktop.findApp(pid) == nullptr || desktop.state_.front == pid)
                return;
            desktop.state_.front = pid;
            desktop.noticeApp(pid, false);
            desktop.saveStateLocked();
        });
    }
    // This has to come before bringForward, which leaves the pointer on a different window
    // whenever the list is reordered.
    if (window->minimized) {
        window->minimized = false;
        window->onScreen = true;
        noticeWindow(*window, "AXWindowDeminiaturized");
    }
    bringForward(*window);
    return AXError::success;
}

bool SimDesktop::windowNumbersKnown() const {
    std::lock_guard lock(mutex_);
    return state_.windowNumbersKnown;
}

void SimDesktop::setWindowNumbersKnown(bool known) {
    std::lock_guard lock(mutex_);
    state_.windowNumbersKnown = known;
}

// Writes the number only on success, so the caller's variable is untouched by an error. With
// windowNumbersKnown off, each call fails before the handle is even looked at.
int SimDesktop::windowNumber(AXElement e, WindowNumber& number) {
    std::lock_guard lock(mutex_);
    if (!state_.windowNumbersKnown)
        return AXError::failure;
    const auto decoded = decode(e);
    if (!decoded || decoded->kind != Kind::window)
        return AXError::illegalArgument;
    const SimWindow* window = findWindow(decoded->payload);
    if (window == nullptr || window->pid != decoded->pid || window->deadElement)
        return AXError::invalidElement;
    number = window->number;
    return AXError::success;
}

// Gives nothing if the app is missing or does not answer, otherwise a function that ends the
// observation. That function holds only a weak reference, so it can be called after the desktop
// has gone, and calling it twice does no harm.
std::optional<std::function<void()>> SimDesktop::observeWindows(Pid pid, WindowNotice notice) {
    std::lock_guard lock(mutex_);
    const SimApp* app = findApp(pid);
    if (app == nullptr || !app->answers)
        return std::nullopt;
    // Window and app observers draw from the same counter, so a token is unique across both maps.
    const auto token = nextObserver_++;
    windowObservers_[token] = WindowObserver{pid, std::move(notice)};
    return [weak = weak_from_this(), token] {
        if (const auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->windowObservers_.erase(token);
        }
    };
}

std::function<void()> SimDesktop::observeApps(AppNotice launched, AppNotice activated) {
    std::lock_guard lock(mutex_);
    const auto token = nextObserver_++;
    appObservers_[token] = AppObserver{std::move(launched), std::move(activated)};
    return [weak = weak_from_this(), token] {
        if (const auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->appObservers_.erase(token);
        }
    };
}

// Moves a window as the desktop itself would. The settings by which a window refuses frames from
// write are not consulted here.
void SimDesktop::moveWindow(WindowNumber number, Rect bounds) {
    std::lock_guard lock(mutex_);
    SimWindow* window = findWindow(number);
    if (window == nullptr)
        return;
    // Both comparisons need the old frame, so they come before it is replaced. A change of origin
    // and size sends two notices, the move first; an unchanged frame sends none.
    const bool moved = window->bounds.origin != bounds.origin;
    const bool resized = window->bounds.size != bounds.size;
    window->bounds = bounds;
    joinSpaceUnder(*window);
    if (moved)
        noticeWindow(*window, "AXWindowMoved");
    if (resized)
        noticeWindow(*window, "AXWindowResized");
}

// Keeps a window's Spaces in step with the display it now lies on. It sends no notice and does not
// save; callers do that afterwards.
void SimDesktop::joinSpaceUnder(SimWindow& window) {
    // A window on no Space is one whose Spaces the scene leaves untold.
    if (window.spaces.empty())
        return;
    const auto* display = findDisplay(displayUnder(midpoint(window.bounds)));
    if (display == nullptr || !display->currentSpace)
        return;
    const auto& spaces = display->spaces;
    // One shared Space is enough to leave the window as it is, even if that Space is not the one
    // being shown. Moving about within a display therefore changes neither its Spaces nor whether
    // it is on screen.
    const bool there = std::any_of(window.spaces.begin(), window.spaces.end(), [&](auto id) {
        return std::find(spaces.begin(), spaces.end(), id) != spaces.end();
    });
    if (there)
        return;
    // Replaces the whole list. A window on Space 1 dropped on a display with Spaces 3 and 4,
    // showing 4, ends up on 4 alone.
    window.spaces = {*display->currentSpace};
    window.onScreen = !window.minimized;
}

// Moves the windows off a display onto the main one. Nothing happens if either is unknown or if
// the display is itself the main one, as there would be nowhere to go. It takes no lock.
void SimDesktop::windowsLeave(DisplayID id) {
    const auto* display = findDisplay(id);
    const auto* main = findDisplay(mainLocked());
    if (display == nullptr || main == nullptr || main->id == id)
        return;
    for (auto& window : state_.windows) {
        if (!contains(display->bounds, midpoint(window.bounds)))
            continue;
        // The system gathers them at the top left of the main display.
        window.bounds.origin = main->bounds.origin;
        // Windows only ever shrink: one 2560 wide becomes 1920 on a main display of that width,
        // and one 800 wide keeps its size. With the new origin this puts the midpoint on the main
        // display, where joinSpaceUnder then looks.
        window.bounds.size.width = std::min(window.bounds.size.width, main->bounds.size.width);
        window.bounds.size.height = std::min(window.bounds.size.height, main->bounds.size.height);
        window.fullScreen = false;
        // The kept frame is dropped along with full screen, so that it cannot later send the
        // window back to where the old display was.
        window.windowedBounds.reset();
        joinSpaceUnder(window);
    }
    // One save covers all the windows, since this path sends no notices that would save for each.
    saveStateLocked();
}

} // namespace orvanta
