/*
 * Works out the coloured frame around a Mac's picture: its colour, its thickness and the room left
 * inside. Stored or supplied values are brought into range when a Colour or Shared is built
 * through make or, for colours, read from JSON. The drawing functions all ask drawnThickness
 * whether a frame fits, so the width and the picture's rectangle agree for the same bounds.
 * Nothing here changes after it is built.
 */
#include "OrvantaKit/device/MacBorder.h"

#include <algorithm>
#include <cmath>

namespace orvanta::MacBorder {
namespace {

// Compares as the rule is worded, so a number that is not one takes the "not above" branch.
double unitClamped(double value) {
    // Written as a negation so that NaN ends up as 0; positive infinity becomes 1 below.
    if (!(value > 0))
        return 0;
    if (value > 1)
        return 1;
    return value;
}

// Each byte is scaled to 0 to 1: 0xFF9F0A gives 1, about 0.624 and about 0.039.
Colour hex(std::uint32_t rgb) {
    return Colour{static_cast<double>((rgb >> 16) & 0xFF) / 255.0,
                  static_cast<double>((rgb >> 8) & 0xFF) / 255.0,
                  static_cast<double>(rgb & 0xFF) / 255.0};
}

double componentOf(const json::Json& object, const char* key) {
    return unitClamped(json::requiredDouble(object, key));
}

// The thickness when the frame is drawn around bounds of this size.
std::optional<double> drawnThickness(const std::optional<Look>& look, const Size& bounds) {
    if (!look || !look->choice.isOn)
        return std::nullopt;
    const double t = look->shared.thickness;
    if (!(t > 0))
        return std::nullopt;
    // A frame takes its thickness from both sides. If the shorter side would fall below the
    // minimum, the frame is left out altogether instead of being thinned, and a NaN size has the
    // same effect.
    if (!(std::min(bounds.width, bounds.height) - 2 * t >= minimumPictureSide))
        return std::nullopt;
    return t;
}

// Ignores the bounds, unlike drawnThickness: this is the thickness asked for, whether or not it
// fits.
double onThickness(const std::optional<Look>& look) {
    if (!look || !look->choice.isOn)
        return 0;
    return look->shared.thickness;
}

} // namespace

std::optional<Colour> Colour::make(double red, double green, double blue) {
    // Infinities are refused along with NaN here, before clamping could turn them into 0 or 1.
    if (!std::isfinite(red) || !std::isfinite(green) || !std::isfinite(blue))
        return std::nullopt;
    return Colour{unitClamped(red), unitClamped(green), unitClamped(blue)};
}

json::Json Colour::toJson() const {
    return json::Json{{"red", red}, {"green", green}, {"blue", blue}};
}

Colour Colour::fromJson(const json::Json& object) {
    return Colour{componentOf(object, "red"), componentOf(object, "green"),
                  componentOf(object, "blue")};
}

json::Json Choice::toJson() const {
    return json::Json{{"isOn", isOn}, {"colour", colour.toJson()}};
}

Choice Choice::fromJson(const json::Json& object) {
    // Checked before at() is used, so a missing colour is reported through json::fail.
    if (!object.is_object() || !object.contains("colour"))
        json::fail();
    return Choice{json::requiredBool(object, "isOn"), Colour::fromJson(object.at("colour"))};
}

Shared Shared::make(std::optional<double> thickness, std::optional<double> transparency) {
    Shared out;
    // Only NaN or a missing value keeps the default thickness; an infinite one passes through
    // rounding and lands on the minimum or maximum.
    if (thickness && !std::isnan(*thickness)) {
        // Rounded as a double: no integer conversion of a stored value that may be huge.
        const double rounded = std::round(*thickness);
        if (!(rounded > minimumThickness))
            out.thickness = minimumThickness;
        else if (rounded > maximumThickness)
            out.thickness = maximumThickness;
        else
            out.thickness = rounded;
    }
    // An infinite transparency keeps the default, whereas an infinite thickness is clamped.
    if (transparency && std::isfinite(*transparency)) {
        if (!(*transparency > 0))
            out.transparency = 0;
        else if (*transparency > maximumTransparency)
            out.transparency = maximumTransparency;
        else
            out.transparency = *transparency;
    }
    return out;
}

const std::array<Colour, 8>& palette() {
    static const std::array<Colour, 8> colours = {hex(0xFF9F0A), hex(0x0A84FF), hex(0x30D158),
                                                  hex(0xFF375F), hex(0xBF5AF2), hex(0xFFD60A),
                                                  hex(0x40C8E0), hex(0xFF453A)};
    return colours;
}

Colour colour(const std::vector<Colour>& inUse) {
    const auto& colours = palette();
    std::size_t best = 0;
    auto bestCount = std::count(inUse.begin(), inUse.end(), colours[0]);
    for (std::size_t i = 1; i < colours.size(); ++i) {
        const auto count = std::count(inUse.begin(), inUse.end(), colours[i]);
        // The strict comparison gives ties to the earlier palette entry. If the first colour is
        // used twice, the second once and the others not at all, the third is chosen. Only exactly
        // equal colours are counted.
        if (count < bestCount) {
            best = i;
            bestCount = count;
        }
    }
    return colours[best];
}

double width(const std::optional<Look>& look, const Rect& bounds) {
    return drawnThickness(look, bounds.size).value_or(0);
}

Rect pictureRect(const std::optional<Look>& look, const Rect& bounds) {
    const auto t = drawnThickness(look, bounds.size);
    if (!t)
        return bounds;
    // A thickness of 6 that fits turns 400 by 300 into 388 by 288, with the origin moved in by 6
    // each way.
    return Rect{Point{bounds.minX() + *t, bounds.minY() + *t},
                Size{bounds.size.width - 2 * *t, bounds.size.height - 2 * *t}};
}

Size pictureSize(const std::optional<Look>& look, const Size& size) {
    const auto t = drawnThickness(look, size);
    if (!t)
        return size;
    return Size{size.width - 2 * *t, size.height - 2 * *t};
}

double opacity(const Look& look, bool first, bool second) {
    // Either flag makes the frame fully opaque; otherwise a transparency of 0.25 gives 0.75.
    if (first || second)
        return 1;
    return 1 - look.shared.transparency;
}

bool widthChanged(const std::optional<Look>& before, const std::optional<Look>& after) {
    // A frame that is off or absent counts as 0, so switching on one with a thickness above 0 is a
    // change, while a new colour alone is not.
    return onThickness(before) != onThickness(after);
}

} // namespace orvanta::MacBorder
