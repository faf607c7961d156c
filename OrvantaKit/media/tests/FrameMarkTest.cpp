#include "OrvantaKit/media/FrameMark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace orvanta {
namespace {

TEST(FrameMark, ReadsBackWhatItDrewThroughCodingNoise) {
    constexpr int width = FrameMark::fullWidth + 40, height = 40, stride = width + 8;
    const FrameMark::Mark marks[] = {
        {0, 0}, {1, 1}, {0xFFFFFFFFu, (std::uint64_t{1} << 48) - 1}, {123456, 987654321012}};
    std::mt19937 noise(7);
    std::uniform_int_distribution<int> wobble(-40, 40);
    for (const auto mark : marks) {
        std::vector<std::uint8_t> luma(static_cast<std::size_t>(stride) * height, 128);
        FrameMark::draw(luma.data(), stride, width, height, mark);
        // Lossy coding moves samples about; the middle of each block still tells.
        for (auto& sample : luma)
            sample = static_cast<std::uint8_t>(std::clamp(sample + wobble(noise), 0, 255));
        EXPECT_EQ(FrameMark::read(luma.data(), stride, width, height), mark);
    }
}

TEST(FrameMark, KeepsToThePictureAndTheRowsItOwns) {
    // A narrow picture gets the blocks that fit and reads as nothing.
    constexpr int width = 100, height = 20;
    std::vector<std::uint8_t> luma(width * height, 77);
    FrameMark::draw(luma.data(), width, width, height, {0xFFFFFFFFu, 0});
    EXPECT_EQ(luma[0], FrameMark::white);
    EXPECT_EQ(luma[15 * width + 95], FrameMark::white);
    EXPECT_EQ(luma[96], 77) << "no part block";
    EXPECT_EQ(luma[16 * width], 77) << "rows below the mark stay";
    EXPECT_FALSE(FrameMark::read(luma.data(), width, width, height));
    EXPECT_FALSE(FrameMark::read(luma.data(), FrameMark::fullWidth, FrameMark::fullWidth, 15));

    // Grey where the blocks should be, as a decoder shows before its first key frame.
    const std::vector<std::uint8_t> grey(FrameMark::fullWidth * 16, 128);
    EXPECT_FALSE(FrameMark::read(grey.data(), FrameMark::fullWidth, FrameMark::fullWidth, 16));
}

} // namespace
} // namespace orvanta
