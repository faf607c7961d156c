#include "OrvantaKit/media/DisplaySizing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvanta::DisplaySizing {
namespace {

// A display narrower or wider than this is a strip no window fits on.
constexpr double narrowestShape = 0.25;
constexpr double widestShape = 4.0;
// The tallest display mode the virtual display can carry at 2×.
constexpr double tallestRequest = 4096.0;
// Lets a side that the budget's square root left a hair under a whole number keep it.
constexpr double roundingAllowance = 0.001;

double evenSide(double side) {
    auto whole = static_cast<std::int64_t>(std::floor(side + roundingAllowance));
    whole -= whole % 2;
    return static_cast<double>(whole);
}

} // namespace

Size virtualDisplaySize(double width, double height) {
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        return fallback;
    const double shape = std::clamp(width / height, narrowestShape, widestShape);
    double h = std::min(height, tallestRequest);
    double w = shape * h;

    const double raise = std::max(shortestSide / std::min(w, h), 1.0);
    w *= raise;
    h *= raise;

    const double pixels = (2 * w) * (2 * h);
    if (pixels > pixelBudget) {
        const double shrink = std::sqrt(pixelBudget / pixels);
        w *= shrink;
        h *= shrink;
    }
    return {evenSide(w), evenSide(h)};
}

Size size(double width, double height, double factor) {
    // Written so that a NaN side also falls back.
    if (!(width > 0) || !(height > 0))
        return fallback;
    const double scale = std::max(deviceShortSide / std::min(width, height), 1.0);
    return virtualDisplaySize(width * scale * factor, height * scale * factor);
}

std::array<Size, factors.size()> choices(double width, double height) {
    std::array<Size, factors.size()> sizes;
    for (std::size_t i = 0; i < factors.size(); ++i)
        sizes[i] = size(width, height, factors[i]);
    return sizes;
}

std::optional<Size> validated(std::optional<double> width, std::optional<double> height) {
    const auto inRange = [](double side) {
        return side >= smallestReported && side <= largestReported;
    };
    if (!width || !height || !inRange(*width) || !inRange(*height))
        return std::nullopt;
    return Size{*width, *height};
}

} // namespace orvanta::DisplaySizing
