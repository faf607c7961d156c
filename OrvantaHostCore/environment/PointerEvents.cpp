#include "OrvantaHostCore/environment/PointerEvents.h"

#include <cmath>

namespace orvanta::PointerEvents {
namespace {

using Type = InputEvent::Type;
using Button = InputEvent::Button;

// Nothing counts clicks or holds modifier keys yet: every press is a single click.
constexpr std::int64_t clickCount = 1;

// The device's fraction held within [0, 1]: the device is trusted with where it points on its
// own display, not with a point far outside it.
double fraction(double value) {
    if (!(value > 0))
        return 0;
    return value < 1 ? value : 1;
}

// The whole points of the rectangle's side the fraction reaches.
double reach(double value, double side) {
    if (!std::isfinite(side))
        return 0;
    return std::trunc(fraction(value) * side);
}

} // namespace

InputEvent fromDevice(const std::string& kind, double x, double y, Rect rect, int push,
                      HeldButtons& held) {
    InputEvent event;
    event.location =
        Point{rect.minX() + reach(x, rect.size.width), rect.minY() + reach(y, rect.size.height)};
    if (kind == "down") {
        event.type = Type::leftMouseDown;
        held.left = true;
    } else if (kind == "up") {
        event.type = Type::leftMouseUp;
        held.left = false;
    } else if (kind == "rightdown") {
        event.type = Type::rightMouseDown;
        event.button = Button::right;
        held.right = true;
    } else if (kind == "rightup") {
        event.type = Type::rightMouseUp;
        event.button = Button::right;
        held.right = false;
    } else if (held.right) {
        event.type = Type::rightMouseDragged;
        event.button = Button::right;
    } else if (held.left) {
        event.type = Type::leftMouseDragged;
    } else {
        event.type = Type::mouseMoved;
    }
    if (event.type == Type::leftMouseDown || event.type == Type::leftMouseUp ||
        event.type == Type::leftMouseDragged)
        event.clickState = clickCount;
    event.verticalDelta = push;
    return event;
}

std::pair<InputEvent, InputEvent> click(Point point) {
    InputEvent down;
    down.type = Type::leftMouseDown;
    down.location = point;
    InputEvent up = down;
    up.type = Type::leftMouseUp;
    return {down, up};
}

} // namespace orvanta::PointerEvents
