/*
 * Draws test pictures that depend only on size and index, so equal arguments give equal samples.
 * frame builds a diagonal luma ramp with drifting chroma bands, and fill paints a flat rectangle
 * over an existing picture. Luma has one byte per pixel, while chroma holds interleaved cb and cr
 * pairs at half the resolution.
 */
#include "OrvantaVideo/frame/MovingPattern.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvanta::MovingPattern {
namespace {

// Two turns of 0…255, so any row of the ramp is one copy from an offset into it.
constexpr std::array<std::uint8_t, 512> ramp = [] {
    std::array<std::uint8_t, 512> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint8_t>(i);
    return values;
}();

// Copies a ramp starting at `start` into `row`, 256 bytes at a time.
void rampRow(std::uint8_t* row, int width, int start) {
    // The mask keeps the offset within 0 to 255, so a copy of 256 bytes ends at index 511 at the
    // latest, inside the table.
    const int offset = start & 0xFF;
    // Every step can reuse the same offset because the ramp repeats after 256; the last copy is
    // cut to the remaining width.
    for (int x = 0; x < width; x += 256)
        std::memcpy(row + x, ramp.data() + offset,
                    static_cast<std::size_t>(std::min(256, width - x)));
}

} // namespace

std::shared_ptr<VideoFrame> frame(int width, int height, int index, std::int64_t timestampNs) {
    auto picture = VideoFrame::allocate(width, height, timestampNs);
    for (int y = 0; y < height; ++y)
        rampRow(picture->lumaData() + y * picture->lumaStride(), width, y + index * 3);
    // Chroma bands of 32 rows, drifting one row a frame the other way.
    for (int y = 0; y < picture->chromaHeight(); ++y) {
        std::uint8_t* row = picture->chromaData() + y * picture->chromaStride();
        // Chroma row 40 of frame 0 is in band 1, giving cb 116 and cr 140.
        const int band = ((y - index) / 32) & 3;
        const std::uint8_t cb = static_cast<std::uint8_t>(96 + band * 20);
        const std::uint8_t cr = static_cast<std::uint8_t>(160 - band * 20);
        for (int x = 0; x < picture->chromaWidth(); ++x) {
            row[2 * x] = cb;
            row[2 * x + 1] = cr;
        }
    }
    return picture;
}

void fill(VideoFrame& frame, int x, int y, int width, int height, std::uint8_t luma,
          std::uint8_t cb, std::uint8_t cr) {
    // Clamping both edges cuts off what hangs outside: x 10 and width 4 in a frame 12 wide leave
    // columns 10 and 11.
    const int left = std::clamp(x, 0, frame.width());
    const int right = std::clamp(x + width, 0, frame.width());
    const int top = std::clamp(y, 0, frame.height());
    const int bottom = std::clamp(y + height, 0, frame.height());
    for (int row = top; row < bottom; ++row)
        std::memset(frame.lumaData() + row * frame.lumaStride() + left, luma,
                    static_cast<std::size_t>(right - left));
    // Rounds outwards, so luma rows 3 and 4 colour chroma rows 1 and 2. At odd edges the colour
    // therefore reaches one pixel beyond the rectangle.
    for (int row = top / 2; row < (bottom + 1) / 2; ++row) {
        std::uint8_t* samples = frame.chromaData() + row * frame.chromaStride();
        for (int pair = left / 2; pair < (right + 1) / 2; ++pair) {
            samples[2 * pair] = cb;
            samples[2 * pair + 1] = cr;
        }
    }
}

} // namespace orvanta::MovingPattern
