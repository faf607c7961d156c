#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

// One element of the desktop's accessibility tree: an app, a window, a menu bar, a menu, a menu
// item, an element inside a window (a text field, a button), or the whole desktop. An opaque handle the desktop hands out; equal handles are the same element. The
// empty handle is no element.
struct AXElement {
    std::uint64_t id = 0;

    explicit operator bool() const { return id != 0; }
    bool operator==(const AXElement&) const = default;
    auto operator<=>(const AXElement&) const = default;
};

// The accessibility interface's error codes; 0 is success.
namespace AXError {
inline constexpr int success = 0;
inline constexpr int failure = -25200;
inline constexpr int illegalArgument = -25201;
inline constexpr int invalidElement = -25202;
// The app did not answer within its messaging time-out.
inline constexpr int cannotComplete = -25204;
inline constexpr int attributeUnsupported = -25205;
inline constexpr int actionUnsupported = -25206;
inline constexpr int noValue = -25212;
} // namespace AXError

// A stretch of an element's text, in UTF-16 units; a caret is a stretch of length 0.
struct AXRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    bool operator==(const AXRange&) const = default;
};

// An attribute's value: a flag, a whole number, text, a point, a size, an element, a list of
// elements or a range; nothing for an attribute without a value.
using AXValue = std::variant<std::monostate, bool, std::int64_t, std::string, Point, Size,
                             AXElement, std::vector<AXElement>, AXRange>;

struct AXRead {
    int error = AXError::success;
    AXValue value;
};

// What the accessibility interface tells and does about the desktop's windows, menus and keyboard
// focus, by role. Calls may block while an app answers (up to the time-out of its app element),
// so the engine makes them on its windows and focus queues; any thread. Notices arrive on the
// main thread.
//
// Attributes: on an app "AXWindows", "AXFocusedWindow", "AXMenuBar", and the flags
// "AXManualAccessibility" and "AXEnhancedUserInterface" that some apps need before they tell
// their elements; on a window "AXPosition", "AXSize", "AXTitle", "AXSubrole", "AXMinimized",
// "AXFullScreen", "AXMain"; on menus and menu bars "AXChildren"; on menu items "AXTitle",
// "AXMenuItemCmdChar", "AXMenuItemCmdModifiers", "AXMenuItemMarkChar"; on every element but the
// desktop's "AXRole"; on the elements inside windows "AXSubrole", "AXPosition", "AXSize",
// "AXValue", "AXNumberOfCharacters", "AXSelectedTextRange", and with a range
// "AXStringForRange"; on the desktop's element "AXFocusedUIElement". Actions: "AXRaise" on a
// window, "AXPress" on a menu item.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The app's element; its calls give up with `cannotComplete` after `timeout` seconds.
    virtual AXElement application(Pid pid, double timeout) = 0;
    virtual AXRead read(AXElement element, const std::string& attribute) = 0;
    virtual AXRead readParameterized(AXElement element, const std::string& attribute,
                                     const AXValue& parameter) = 0;
    virtual int write(AXElement element, const std::string& attribute, const AXValue& value) = 0;
    virtual int perform(AXElement element, const std::string& action) = 0;
    // The element standing for the whole desktop; its calls give up with `cannotComplete` after
    // `timeout` seconds.
    virtual AXElement systemWide(double timeout) = 0;
    // The element at a point of the desktop (global display points): `noValue` when there is
    // none.
    virtual AXRead elementAtPosition(Point point) = 0;
    // The process the element belongs to; none for an element that is gone.
    virtual std::optional<Pid> owner(AXElement element) = 0;

    // Whether the desktop can tell an accessibility window's window-server number at all.
    virtual bool windowNumbersKnown() const = 0;
    // The window-server number of an accessibility window: an error code, and the number on
    // success (which may be 0).
    virtual int windowNumber(AXElement window, WindowNumber& number) = 0;

    // Window notices of one app: "AXWindowCreated", "AXWindowDeminiaturized" (a window came back
    // from the Dock), "AXWindowMoved", "AXWindowResized", each with the window's element. The
    // answer stops the observing; none when the app cannot be observed.
    using WindowNotice = std::function<void(const std::string& notice, AXElement window)>;
    virtual std::optional<std::function<void()>> observeWindows(Pid pid, WindowNotice notice) = 0;

    // Apps launched and apps that came forward. The answer stops the observing.
    using AppNotice = std::function<void(Pid pid)>;
    virtual std::function<void()> observeApps(AppNotice launched, AppNotice activated) = 0;
};

} // namespace orvanta
