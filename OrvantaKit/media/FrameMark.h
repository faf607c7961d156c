#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvanta {

// A frame counter and a time drawn into the top of a picture as a row of black or white 16×16
// blocks, so whoever decodes the picture can tell which frame it holds and when it was drawn.
// Whole blocks of the two extremes survive lossy coding; the reader looks at each block's middle.
// Pure; any thread.
namespace FrameMark {

inline constexpr int blockSide = 16;
inline constexpr int counterBits = 32;
// Microseconds on the monotonic clock: 48 bits last nine years of uptime.
inline constexpr int timeBits = 48;
// The narrowest picture that carries the whole mark.
inline constexpr int fullWidth = (counterBits + timeBits) * blockSide;
// Limited-range luma of black and white.
inline constexpr std::uint8_t black = 16;
inline constexpr std::uint8_t white = 235;

struct Mark {
    std::uint32_t counter = 0;
    std::uint64_t micros = 0;

    bool operator==(const Mark&) const = default;
};

// Draws the mark into the first 16 rows of a luma plane; the blocks that do not fit the width
// are left out. Leaves the chroma to the caller.
void draw(std::uint8_t* luma, int stride, int width, int height, Mark mark);

// Reads the mark back; none when the picture is narrower than the whole mark or lower than one
// block, or when a block is neither plainly black nor plainly white.
std::optional<Mark> read(const std::uint8_t* luma, int stride, int width, int height);

} // namespace FrameMark

} // namespace orvanta
