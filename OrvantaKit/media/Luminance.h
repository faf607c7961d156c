#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanta {

// The mean brightness of a captured picture, for the capture's periodic log line. Pure; any
// thread.
namespace Luminance {

// The pixels of one captured picture as they sit in memory; for the bi-planar formats, the luma
// plane.
struct PixelView {
    enum class Format {
        yuv420FullRange,  // bi-planar 4:2:0, full range
        yuv420VideoRange, // bi-planar 4:2:0, video range
        bgra,             // 32-bit blue, green, red, alpha
        other,
    };

    Format format = Format::other;
    const std::uint8_t* base = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
};

// Samples about 32 × 32 pixels on a grid. Luma bytes count as they are (no range conversion);
// BGRA pixels by their Rec. 709 luma. The mean in 0…1, or -1 for another format or memory that
// cannot be read (no base, no size, rows shorter than the width).
double mean(const PixelView& pixels);

} // namespace Luminance

} // namespace orvanta
