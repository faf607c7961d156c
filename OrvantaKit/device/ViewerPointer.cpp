/*
 * Turns view points from mouse and finger input into unit points and pointer messages for the Mac.
 * The geometry functions fit the picture into a view and map points onto it, and the speed, edge
 * and window code builds on that mapping. Two small state machines keep memory between calls: one
 * remembers recent taps to tell a drag or selection from a long press, the other remembers the
 * mouse button now held. Comparisons are worded so that a NaN coordinate fails them.
 */
#include "OrvantaKit/device/ViewerPointer.h"

#include <algorithm>
#include <cmath>

namespace orvanta {
namespace {

// Compares as the rule is worded, so a value that is no number takes the "not above" branch.
double unitClamped(double value) {
    if (!(value > 0))
        return 0;
    if (value > 1)
        return 1;
    return value;
}

// Both edges count as inside and a NaN x does not. Only the horizontal span is tested, so points
// above or below the picture can pass, which the edge rules rely on.
bool withinSpan(double x, const Rect& picture) {
    return picture.minX() <= x && x <= picture.maxX();
}

double distance(const Point& a, const Point& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

WindowPointer::Sent move(double x, double y) {
    return WindowPointer::Sent{"move", x, y};
}

} // namespace

bool isEmpty(const Rect& rect) {
    return !(rect.size.width > 0) || !(rect.size.height > 0);
}

namespace PictureGeometry {

Rect fitted(const Size& picture, const Rect& rect) {
    const bool pictureUsable = picture.width > 0 && picture.height > 0 &&
                               std::isfinite(picture.width) && std::isfinite(picture.height);
    if (!pictureUsable || !(rect.size.width > 1) || !(rect.size.height > 1))
        return rect;
    // The smaller ratio wins so that neither side overflows. A 1600 by 1000 picture in an 800 by
    // 800 rectangle takes min(0.5, 0.8) = 0.5, becomes 800 by 500 and starts 150 points below the
    // rectangle's top.
    const double scale =
        std::min(rect.size.width / picture.width, rect.size.height / picture.height);
    const Size size{picture.width * scale, picture.height * scale};
    return Rect{Point{rect.minX() + (rect.size.width - size.width) * 0.5,
                      rect.minY() + (rect.size.height - size.height) * 0.5},
                size};
}

Point unitPoint(const Point& point, const Rect& picture) {
    // Must come before the divisions below, which need a width and height above 0.
    if (isEmpty(picture))
        return Point{0.5, 0.5};
    return Point{unitClamped((point.x - picture.minX()) / picture.size.width),
                 unitClamped((point.y - picture.minY()) / picture.size.height)};
}

std::optional<Point> unitPointInside(const Point& point, const Rect& picture) {
    if (isEmpty(picture) || !withinSpan(point.x, picture))
        return std::nullopt;
    if (!(picture.minY() <= point.y && point.y <= picture.maxY()))
        return std::nullopt;
    return unitPoint(point, picture);
}

} // namespace PictureGeometry

namespace PointerSpeed {

// Below this speed (points a second) a finger moves the pointer one to one.
constexpr double slowSpeed = 100;
// The span over which the factor rises to its full value.
constexpr double rampSpan = 1400;

double multiplier(double speed) {
    if (!std::isfinite(speed) || !(speed > slowSpeed))
        return 1;
    // Smoothstep: t runs from 0 to 1 over the ramp and the curve is flat at both ends, so the
    // factor has no kink where it starts or stops rising. At 800 points a second t is 700 / 1400 =
    // 0.5 and the factor is 1 + 2 * 0.25 * 2 = 2.
    const double t = std::min(1.0, (speed - slowSpeed) / rampSpan);
    return 1 + 2 * t * t * (3 - 2 * t);
}

Point moved(const Point& from, const Vector& delta, const Vector& velocity, const Size& picture) {
    const double factor = multiplier(std::hypot(velocity.dx, velocity.dy));
    // The delta becomes a fraction of the picture before it is scaled. On a picture 1000 wide, 100
    // points at factor 2 move x from 0.5 to 0.7.
    return Point{unitClamped(from.x + factor * (delta.dx / picture.width)),
                 unitClamped(from.y + factor * (delta.dy / picture.height))};
}

} // namespace PointerSpeed

namespace EdgePush {

// The step a pointer takes against an edge, in the Mac's points.
constexpr int push = 8;

// The bounds differ on purpose of the step values: a bottom push sends exactly 1.0, while a top
// push sends a y just below 0. A y of exactly 0 is the top row and pushes nothing.
int nudge(double unitY) {
    if (unitY >= 1)
        return push;
    if (unitY < 0)
        return -push;
    return 0;
}

Point bottomPoint(const Rect& rect) {
    // One point up from the bottom edge, or the full height if that is less, so the point never
    // rises above the rectangle. With a top of 100 and a height of 600, y is 699.
    return Point{rect.minX() + rect.size.width / 2, rect.maxY() - std::min(rect.size.height, 1.0)};
}

std::optional<Point> topPoint(bool enabled, double x, double y, const Rect& picture) {
    if (!enabled || isEmpty(picture) || !(y < picture.minY()) || !withinSpan(x, picture))
        return std::nullopt;
    // Keeps x a point short of the right edge, which withinSpan accepts: over a picture from 0 to
    // 800, x = 800 gives 799.
    return Point{std::min(x, picture.maxX() - std::min(picture.size.width, 1.0)), picture.minY()};
}

} // namespace EdgePush

void TapThenDrag::tapped(const Point& point, double time) {
    // Compares with the previous tap before that tap is overwritten below. A quick third tap pairs
    // with the second in the same way and renews the double tap.
    if (lastTap && time - lastTap->time < doubleTapTime &&
        distance(lastTap->point, point) < doubleTapDistance)
        lastDoubleTap = Moment{time, point};
    lastTap = Moment{time, point};
}

TapThenDrag::Start TapThenDrag::touchedDown(const Point& point, double time) {
    downAt = point;
    // The double tap has to be tested first, because its second tap is also the last tap. After
    // taps at 10.0 and 10.2, a touch at 10.4 in the same place meets both time limits and must
    // extend, not drag.
    if (lastDoubleTap && time - lastDoubleTap->time < extendTime &&
        distance(lastDoubleTap->point, point) < extendDistance)
        pending = Start::extend;
    else if (lastTap && time - lastTap->time < doubleTapTime)
        pending = distance(lastTap->point, point) < doubleTapDistance ? Start::drag : Start::none;
    else
        pending = Start::none;
    return pending;
}

// Measures from the point stored by touchedDown, so that call must come first. A result of nothing
// leaves the pending start in place, while a right click clears it. A pending extend also answers
// drag.
TapThenDrag::Hold TapThenDrag::held(const Point& point, bool blocked, bool busy, bool dragAllowed) {
    if (blocked || busy || distance(downAt, point) > holdSlop)
        return Hold::nothing;
    if (dragAllowed && pending != Start::none)
        return Hold::drag;
    pending = Start::none;
    return Hold::rightClick;
}

std::optional<WindowPointer::Sent> WindowPointer::handle(Event event, bool bottomPush, bool topPush,
                                                         const std::optional<Rect>& topArea,
                                                         const Point& point, const Rect& picture) {
    // This point is clamped to the picture, so it stays usable for releases and drags that go
    // outside it; the inside point further down exists only on the picture.
    const Point u = PictureGeometry::unitPoint(point, picture);
    const bool empty = isEmpty(picture);
    const bool span = withinSpan(point.x, picture);
    const bool above = topArea && point.y < topArea->minY() && !empty && span;
    const auto inside = PictureGeometry::unitPointInside(point, picture);

    switch (event) {
    case Event::moved:
        // Holds from one point above the bottom edge and anywhere below it, even during a press.
        // The top pushes that follow apply only with no button held.
        if (bottomPush && !empty && point.y >= picture.maxY() - 1 && span)
            return move(u.x, 1.0);
        if (topPush && !held && !empty && point.y <= picture.minY() + 1 && span)
            return move(u.x, EdgePush::topY);
        if (above && !held)
            return move(u.x, EdgePush::topY);
        if (inside)
            return move(inside->x, inside->y);
        return std::nullopt;
    case Event::leftDown:
    case Event::rightDown: {
        // One press at a time: a second button going down is dropped, and its release is dropped
        // too because it does not match the held press.
        if (held)
            return std::nullopt;
        const std::string kind = event == Event::leftDown ? "down" : "rightdown";
        if (inside) {
            held = event;
            return Sent{kind, inside->x, inside->y};
        }
        if (above) {
            held = event;
            // A press above the picture lands on the top row itself, 0.0, unlike moves there,
            // which go to topY.
            return Sent{kind, u.x, 0.0};
        }
        return std::nullopt;
    }
    case Event::leftUp:
    case Event::rightUp: {
        const Event press = event == Event::leftUp ? Event::leftDown : Event::rightDown;
        // Also true when nothing is held, so a release whose press was not sent produces no
        // message.
        if (held != press)
            return std::nullopt;
        held.reset();
        // Uses the clamped point, so letting go outside the picture still sends the release at its
        // nearest edge.
        return Sent{event == Event::leftUp ? "up" : "rightup", u.x, u.y};
    }
    case Event::dragged:
        if (!held)
            return std::nullopt;
        return move(u.x, u.y);
    case Event::exited:
        if (held || empty || !(point.y < picture.minY()) || !span)
            return std::nullopt;
        return move(u.x, EdgePush::topY);
    }
    return std::nullopt;
}

} // namespace orvanta
