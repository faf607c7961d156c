#pragma once

#include "OrvantaKit/input/TextFocusRule.h"
#include "OrvantaKit/support/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// The keyboard focus as the desktop's accessibility bus (AT-SPI) tells it: the focused object of
// the active window (its role as the text-focus rules name roles, its extents, the app's name,
// whether its caret starts a sentence), the object under a click, and the focused text's length.
// Where no accessibility bus answers there is no focus to tell. One queue at a time (the
// engine's focus queue): the bus's connection is this object's alone, used from the calling
// thread only, and nothing else in the process handles its messages, so a slow or hung app can
// delay a reading, never another thread.
class AtspiFocus {
public:
    // Each call to an app gives up after a quarter of a second, and an app that let one call
    // time out is not asked again in the same reading.
    static constexpr int messagingTimeout = 250; // milliseconds

    // Converts between global display points and the screen's pixels; none where a point lies on
    // no display.
    using Convert = std::function<std::optional<Point>(Point)>;
    AtspiFocus(Convert toPoints, Convert toPixels);
    ~AtspiFocus();

    // As the text-focus checks read it at a click point (global display points); none when
    // nothing focused can be read.
    std::optional<FocusFacts> readFocusFacts(Point point);
    std::optional<std::int64_t> focusedCharacterCount();

    // An AT-SPI role, with the object's editable and multi-line states, as a role (and subrole)
    // of the text-focus rules: editable text is a text field or area, a password a secure text
    // field, text that cannot be edited static text, and controls the rules' control roles.
    struct Role {
        std::string role;
        std::optional<std::string> subrole;
        bool operator==(const Role&) const = default;
    };
    static Role roleOf(int atspiRole, bool editable, bool multiLine);

    struct Bus;

private:
    std::unique_ptr<Bus> bus_;
};

} // namespace orvanta
