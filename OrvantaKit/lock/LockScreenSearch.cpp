/*
 * Finds points on the lock screen from a flat list of accessibility elements, and turns such a
 * list into one log line. The searches pick out the frames of one role and compare them in screen
 * points, where y grows downwards. Each returns none when no element or place fits, so the caller
 * must be ready for that. Nothing is kept between calls, and the elements are never changed.
 */
#include "OrvantaKit/lock/LockScreenSearch.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace orvanta::LockScreenSearch {
namespace {

// The system's rectangles hold their minimum edges but not their maximum ones.
bool contains(const Rect& rect, Point point) {
    return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() &&
           point.y < rect.maxY();
}

Point centre(const Rect& rect) {
    return {rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2};
}

// Elements without a frame are dropped, so the searches below needn't test for one. The walk order
// is kept, which decides between equals.
std::vector<Rect> framesOf(const std::vector<Element>& elements, std::string_view role) {
    std::vector<Rect> frames;
    for (const auto& element : elements)
        if (element.role == role && element.frame)
            frames.push_back(*element.frame);
    return frames;
}

// Two decimals whatever the process's locale: the log reads the same everywhere.
std::string twoDecimals(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // Conversion fails when the digits don't fit in the buffer, as with a value near 1e100; the
    // log then shows "?".
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Must hold before anything is divided by the screen's width or height.
bool hasArea(const Rect& screen) {
    return screen.size.width > 0 && screen.size.height > 0;
}

// A click between a button and the text above it keeps a twentieth of the screen's height from
// each: a smaller gap could put it on one of them.
constexpr double gapShare = 0.05;
// An image wider than this is the wallpaper, not the user's picture.
constexpr double widestPicture = 300;

} // namespace

std::optional<std::size_t> firstPasswordField(const std::vector<Element>& elements) {
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].subrole == "AXSecureTextField")
            return i;
    return std::nullopt;
}

std::optional<Point> backgroundPoint(const std::vector<Element>& elements, Rect screen) {
    const auto buttons = framesOf(elements, "AXButton");
    const Point middle = centre(screen);
    // Only the first button over the centre, in walk order, sets the gap; the others are looked at
    // again once a point is chosen.
    const auto hit = std::find_if(buttons.begin(), buttons.end(),
                                  [&](const Rect& button) { return contains(button, middle); });
    if (hit == buttons.end())
        return middle;

    double top = screen.minY();
    bool anyText = false;
    for (const auto& text : framesOf(elements, "AXStaticText")) {
        // Text that reaches below the button's top edge can't bound the gap above it.
        if (text.maxY() > hit->minY())
            continue;
        // The first text replaces the screen's top outright, and later ones count only if they end
        // further down. Bottoms at 120 and 310 give 310 in either order.
        top = anyText ? std::max(top, text.maxY()) : text.maxY();
        anyText = true;
    }
    // On a screen 800 high the gap must be at least 2 × 40 = 80, so that its middle is 40 or more
    // from both edges.
    if (hit->minY() - top < 2 * (gapShare * screen.size.height))
        return std::nullopt;
    const Point point{middle.x, (top + hit->minY()) * 0.5};
    // A second button may lie in the gap itself; no other place is tried then.
    if (std::any_of(buttons.begin(), buttons.end(),
                    [&](const Rect& button) { return contains(button, point); }))
        return std::nullopt;
    return point;
}

std::optional<Point> pictureImagePoint(const std::vector<Element>& elements) {
    std::optional<Rect> smallest;
    for (const auto& image : framesOf(elements, "AXImage")) {
        if (image.size.width <= 0 || image.size.width > widestPicture)
            continue;
        const double area = image.size.width * image.size.height;
        // Strictly less, so the earlier of two images with equal areas stays.
        if (!smallest || area < smallest->size.width * smallest->size.height)
            smallest = image;
    }
    if (!smallest)
        return std::nullopt;
    return centre(*smallest);
}

std::string describePoint(Point point, Rect screen) {
    if (!hasArea(screen))
        return "-";
    // The screen's origin is taken off first, since a display may start anywhere. The result isn't
    // clamped: a point outside gives a fraction below 0 or above 1.
    return twoDecimals((point.x - screen.minX()) / screen.size.width) + "," +
           twoDecimals((point.y - screen.minY()) / screen.size.height);
}

std::string describe(const Tree& tree) {
    std::string line = std::to_string(tree.elements.size()) + " elements";
    if (tree.hitLimit)
        line += ", limit reached";

    // A sorted map, so the counts come in the order of the role names whatever the walk order was.
    std::map<std::string, std::size_t> roles;
    for (const auto& element : tree.elements)
        ++roles[element.role];
    line += " \u00B7 ";
    bool first = true;
    for (const auto& [role, count] : roles) {
        line += (first ? "" : ", ") + role + "\u00D7" + std::to_string(count);
        first = false;
    }

    line += " \u00B7 places: ";
    first = true;
    // The places, unlike the counts, follow the walk order and list each element separately.
    for (const auto& element : tree.elements) {
        if (std::find(describedRoles.begin(), describedRoles.end(), element.role) ==
            describedRoles.end())
            continue;
        line += first ? "" : ", ";
        first = false;
        if (!element.frame || !hasArea(tree.screen)) {
            line += element.role + " -";
            continue;
        }
        // The centre comes first, then the size as shares of the screen: 100 wide on a screen of
        // 1000 reads 0.10.
        line += element.role + " " + describePoint(centre(*element.frame), tree.screen) + " " +
                twoDecimals(element.frame->size.width / tree.screen.size.width) + "\u00D7" +
                twoDecimals(element.frame->size.height / tree.screen.size.height);
    }
    return line;
}

} // namespace orvanta::LockScreenSearch
