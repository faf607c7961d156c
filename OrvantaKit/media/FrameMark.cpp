#include "OrvantaKit/media/FrameMark.h"

#include <algorithm>
#include <cstring>

namespace orvanta::FrameMark {
namespace {

constexpr int allBits = counterBits + timeBits;
constexpr std::uint64_t timeMask = (std::uint64_t{1} << timeBits) - 1;

bool bitAt(Mark mark, int index) {
    if (index < counterBits)
        return (mark.counter >> (counterBits - 1 - index)) & 1u;
    return (mark.micros >> (allBits - 1 - index)) & 1u;
}

} // namespace

void draw(std::uint8_t* luma, int stride, int width, int height, Mark mark) {
    const int rows = std::min(blockSide, height);
    const int blocks = std::min(allBits, width / blockSide);
    mark.micros &= timeMask;
    for (int row = 0; row < rows; ++row) {
        std::uint8_t* line = luma + static_cast<std::ptrdiff_t>(row) * stride;
        for (int block = 0; block < blocks; ++block)
            std::memset(line + block * blockSide, bitAt(mark, block) ? white : black, blockSide);
    }
}

std::optional<Mark> read(const std::uint8_t* luma, int stride, int width, int height) {
    if (luma == nullptr || width < fullWidth || height < blockSide)
        return std::nullopt;
    // The 8×8 middle of each block: coding blurs edges first.
    constexpr int inner = blockSide / 4;
    // A block must be plainly dark or plainly light: a picture still settling after a loss, or
    // one without a mark, is grey there and reads as no mark at all.
    constexpr int darkest = black + (white - black) / 4;
    constexpr int lightest = white - (white - black) / 4;
    Mark mark;
    for (int block = 0; block < allBits; ++block) {
        int sum = 0;
        for (int y = inner; y < blockSide - inner; ++y) {
            const std::uint8_t* line = luma + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = block * blockSide + inner; x < (block + 1) * blockSide - inner; ++x)
                sum += line[x];
        }
        const int samples = (blockSide - 2 * inner) * (blockSide - 2 * inner);
        const int mean = sum / samples;
        if (mean > darkest && mean < lightest)
            return std::nullopt;
        const bool one = mean >= lightest;
        if (block < counterBits)
            mark.counter = (mark.counter << 1) | (one ? 1u : 0u);
        else
            mark.micros = (mark.micros << 1) | (one ? 1u : 0u);
    }
    return mark;
}

} // namespace orvanta::FrameMark
