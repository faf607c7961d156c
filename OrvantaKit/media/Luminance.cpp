/*
 * Estimates a picture's brightness by averaging a sparse grid of pixels, which keeps the cost
 * nearly the same for small and large pictures.
 */
#include "OrvantaKit/media/Luminance.h"

namespace orvanta::Luminance {

namespace {

// About this many samples per side, whatever the picture's size.
constexpr int samplesPerSide = 32;

// Never 0, which would make the sampling loops endless. A length of 1920 gives step 60 and 32
// samples; 63 still gives step 1 and 63 samples.
int stepFor(int length) {
    return length < samplesPerSide ? 1 : length / samplesPerSide;
}

double bgraLuma(const std::uint8_t* pixel) {
    return 0.0722 * pixel[0] + 0.7152 * pixel[1] + 0.2126 * pixel[2];
}

} // namespace

double mean(const PixelView& pixels) {
    using Format = PixelView::Format;
    std::size_t bytesPerPixel = 0;
    switch (pixels.format) {
    case Format::yuv420FullRange:
    case Format::yuv420VideoRange:
        bytesPerPixel = 1;
        break;
    case Format::bgra:
        bytesPerPixel = 4;
        break;
    case Format::other:
        return -1;
    }
    if (!pixels.base || pixels.width <= 0 || pixels.height <= 0)
        return -1;
    // Guarantees that every sampled column lies inside its row.
    if (pixels.bytesPerRow < static_cast<std::size_t>(pixels.width) * bytesPerPixel)
        return -1;

    const int rowStep = stepFor(pixels.height);
    const int columnStep = stepFor(pixels.width);
    double sum = 0;
    std::size_t samples = 0;
    for (int row = 0; row < pixels.height; row += rowStep) {
        const std::uint8_t* line = pixels.base + static_cast<std::size_t>(row) * pixels.bytesPerRow;
        for (int column = 0; column < pixels.width; column += columnStep) {
            const std::uint8_t* pixel = line + static_cast<std::size_t>(column) * bytesPerPixel;
            sum += bytesPerPixel == 1 ? *pixel : bgraLuma(pixel);
            ++samples;
        }
    }
    // The size check above ensures at least one sample, so this never divides by zero.
    return sum / static_cast<double>(samples) / 255.0;
}

} // namespace orvanta::Luminance
