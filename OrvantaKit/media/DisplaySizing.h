#pragma once

#include <array>
#include <optional>

namespace orvanta {

// Turns the screen size a device asks for into the size, in points, of the virtual display the
// host makes for it, and offers the device a short list of sizes to pick from. The display draws
// 2 pixels per point. Pure functions; any thread.
namespace DisplaySizing {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// A short side below this makes menus and dialogs spill off the display.
inline constexpr double shortestSide = 480.0;
// A device screen's short side is raised to this before a factor applies: phones report fewer
// points than a Mac's desktop needs.
inline constexpr double deviceShortSide = 768.0;
// The pixels of a 3840 × 2160 picture: what the encoder and the route carry at full pace.
inline constexpr double pixelBudget = 8'294'400.0;
// The scale factors of the offered sizes, smallest first.
inline constexpr std::array<double, 5> factors = {0.8, 0.9, 1.0, 1.15, 1.3};
// The size of a request that cannot be used.
inline constexpr Size fallback = {1280.0, 800.0};
// Sizes a device may report; beyond them a number is not a screen.
inline constexpr double smallestReported = 1.0;
inline constexpr double largestReported = 100'000.0;

// The display size for a requested size: the shape kept within 1:4 and 4:1, the height at most
// 4096 before scaling, the short side at least `shortestSide`, at most `pixelBudget` pixels at
// 2× and both sides even. 1280 × 800 for a size that is not a pair of positive finite numbers.
Size virtualDisplaySize(double width, double height);
// The display size for a device screen at one of the offered factors.
Size size(double width, double height, double factor);
// The offered sizes for a device screen, one per factor in `factors` order.
std::array<Size, factors.size()> choices(double width, double height);
// The pair when both sides are present and each lies in 1…100,000.
std::optional<Size> validated(std::optional<double> width, std::optional<double> height);

} // namespace DisplaySizing
} // namespace orvanta
