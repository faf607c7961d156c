#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The device side's pointer rules: where the Mac's picture sits in a view and how view points
// become unit points (fractions 0...1 of the picture from its top-left corner, what the "input"
// message carries), a finger's acceleration, pushes against the Mac's top and bottom edges, tap
// then drag on a touch screen, and a viewer window's mouse events. View points have y growing
// downward. Pure values and functions; any thread.

// A rectangle is empty when its width or height is not above 0.
bool isEmpty(const Rect& rect);

namespace PictureGeometry {

// The picture fitted into the rectangle with its aspect kept, centred. The rectangle itself for a
// size that is not positive and finite or a rectangle not wider and taller than 1 point.
Rect fitted(const Size& picture, const Rect& rect);
// The view point as a unit point, each coordinate kept within 0...1 (a value that is no number
// counts as 0); (0.5, 0.5) for an empty picture.
Point unitPoint(const Point& point, const Rect& picture);
// The same for a point on the picture (edges included); none outside it or for an empty picture.
std::optional<Point> unitPointInside(const Point& point, const Rect& picture);

} // namespace PictureGeometry

namespace PointerSpeed {

// The factor on a finger's motion: 1 up to 100 points a second (and for a speed that is no finite
// number), rising smoothly to 3 at 1500 and above.
double multiplier(double speed);
// The unit point after a finger moved by `delta` at `velocity` (view points, points a second)
// over a picture of that size, kept within 0...1.
Point moved(const Point& from, const Vector& delta, const Vector& velocity, const Size& picture);

} // namespace PointerSpeed

namespace EdgePush {

// Just above the top edge: where the Mac shows its menu bar.
inline constexpr double topY = -0.001;
// The pause between two steps of a push, in seconds.
inline constexpr double stepInterval = 0.025;

// The unit y values of one push against the top edge, sent one after another.
inline constexpr std::array<double, 20> topSteps = [] {
    std::array<double, 20> steps{};
    steps.fill(topY);
    return steps;
}();
// The same against the bottom edge: onto its last row, then on it.
inline constexpr std::array<double, 21> bottomSteps = [] {
    std::array<double, 21> steps{};
    steps.fill(1.0);
    steps[0] = 0.999;
    return steps;
}();

// +8 at or below the bottom edge, −8 above the top edge, 0 otherwise.
int nudge(double unitY);
// The middle of the rectangle's bottom edge, kept just inside it.
Point bottomPoint(const Rect& rect);
// With the finger above the picture and within its span, the point on its top edge under the
// finger; none otherwise or when not enabled.
std::optional<Point> topPoint(bool enabled, double x, double y, const Rect& picture);

} // namespace EdgePush

// The settings key under which the device keeps whether a click vibrates.
namespace ClickVibration {
inline constexpr std::string_view key = "vibrateOnClick";
}

// Tap then drag and touch-and-hold on a touch screen, for one view. Times in seconds, distances in
// view points. A value owned by its view.
struct TapThenDrag {
    enum class Start { none, drag, extend };
    enum class Hold { rightClick, drag, nothing };

    struct Moment {
        double time = 0;
        Point point;
        bool operator==(const Moment&) const = default;
    };

    // A second tap this soon and this near the first makes a double tap.
    static constexpr double doubleTapTime = 0.35;
    static constexpr double doubleTapDistance = 44;
    // A touch this soon and this near a double tap extends its selection.
    static constexpr double extendTime = 1.0;
    static constexpr double extendDistance = 88;
    // A held touch that moved further than this is no hold.
    static constexpr double holdSlop = 5;

    std::optional<Moment> lastTap;
    std::optional<Moment> lastDoubleTap;
    Start pending = Start::none;
    Point downAt;

    void tapped(const Point& point, double time);
    Start touchedDown(const Point& point, double time);
    Hold held(const Point& point, bool blocked, bool busy, bool dragAllowed);

    bool operator==(const TapThenDrag&) const = default;
};

// A viewer window's mouse events turned into the session's pointer messages. A value owned by its
// window.
struct WindowPointer {
    enum class Event { moved, leftDown, leftUp, rightDown, rightUp, dragged, exited };

    // One "input" message: its kind and unit point.
    struct Sent {
        std::string kind;
        double x = 0;
        double y = 0;
        bool operator==(const Sent&) const = default;
    };

    // The press now held: `leftDown`, `rightDown`, or none.
    std::optional<Event> held;

    std::optional<Sent> handle(Event event, bool bottomPush, bool topPush,
                               const std::optional<Rect>& topArea, const Point& point,
                               const Rect& picture);

    bool operator==(const WindowPointer&) const = default;
};

} // namespace orvanta
