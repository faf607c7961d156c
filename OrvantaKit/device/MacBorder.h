#pragma once

#include "OrvantaKit/support/Geometry.h"
#include "OrvantaKit/wire/JsonFields.h"

#include <array>
#include <optional>
#include <vector>

namespace orvanta {

// The coloured frame a device draws around a Mac's picture: each Mac's choice and colour, the look
// shared by all Macs, the palette new Macs take their colour from, and when the frame fits. Pure;
// any thread.
namespace MacBorder {

// Three components within 0...1; equal by their exact values.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;

    // None when a component is not a finite number; otherwise each kept within 0...1.
    static std::optional<Colour> make(double red, double green, double blue);

    // {"red", "green", "blue"}.
    json::Json toJson() const;
    // Clamps each component into 0...1; a missing or non-number component fails with
    // `malformedMessage`.
    static Colour fromJson(const json::Json& object);

    bool operator==(const Colour&) const = default;
};

// One Mac's frame: on or off, and its colour.
struct Choice {
    bool isOn = false;
    Colour colour;

    // {"isOn", "colour"}.
    json::Json toJson() const;
    static Choice fromJson(const json::Json& object);

    bool operator==(const Choice&) const = default;
};

// Points a frame may be thick, and how transparent it may be.
inline constexpr double minimumThickness = 2;
inline constexpr double maximumThickness = 16;
inline constexpr double maximumTransparency = 0.75;
inline constexpr double defaultThickness = 6;
// The shorter side that must remain for the picture inside the frame: a frame that would squeeze
// the picture below it is not drawn.
inline constexpr double minimumPictureSide = 480;

// The settings keys of the shared look.
inline constexpr std::string_view thicknessKey = "borderThickness";
inline constexpr std::string_view transparencyKey = "borderTransparency";

// The look every Mac's frame shares.
struct Shared {
    double thickness = defaultThickness;
    double transparency = 0;

    // From the two stored settings: a thickness that is absent or not a number is the default,
    // otherwise rounded (halves away from zero) into 2...16; a transparency that is absent or not
    // finite is 0, otherwise kept within 0...0.75.
    static Shared make(std::optional<double> thickness, std::optional<double> transparency);

    bool operator==(const Shared&) const = default;
};

struct Look {
    Choice choice;
    Shared shared;
    bool operator==(const Look&) const = default;
};

// The eight colours new Macs take, in the order they are given out.
const std::array<Colour, 8>& palette();
// The palette colour least used among the colours given (exact equality), the first of a tie.
Colour colour(const std::vector<Colour>& inUse);

// The frame's width: the thickness when it is drawn, else 0.
double width(const std::optional<Look>& look, const Rect& bounds);
// The bounds inset by the frame when it is drawn, else the bounds.
Rect pictureRect(const std::optional<Look>& look, const Rect& bounds);
// The size left inside the frame when it is drawn, else the size.
Size pictureSize(const std::optional<Look>& look, const Size& size);
// 1 when either flag asks for a solid frame, else 1 − the look's transparency.
double opacity(const Look& look, bool first, bool second);
// Whether the frame's thickness differs between two looks, counting an absent or switched-off
// look as 0 (whether it fits does not matter here).
bool widthChanged(const std::optional<Look>& before, const std::optional<Look>& after);

} // namespace MacBorder

} // namespace orvanta
