#include "OrvantaKit/media/Luminance.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvanta {
namespace {

using Format = Luminance::PixelView::Format;

Luminance::PixelView view(Format format, const std::vector<std::uint8_t>& bytes, int width,
                          int height, std::size_t bytesPerRow) {
    return {format, bytes.data(), width, height, bytesPerRow};
}

TEST(Luminance, WeighsBgraByRec709AndTakesLumaBytesAsTheyAre) {
    const std::vector<std::uint8_t> white(8 * 8 * 4, 255), black(8 * 8 * 4, 0);
    EXPECT_DOUBLE_EQ(Luminance::mean(view(Format::bgra, white, 8, 8, 32)), 1.0);
    EXPECT_DOUBLE_EQ(Luminance::mean(view(Format::bgra, black, 8, 8, 32)), 0.0);

    std::vector<std::uint8_t> green(4 * 4 * 4, 0);
    for (std::size_t pixel = 0; pixel < 16; ++pixel)
        green[pixel * 4 + 1] = 255;
    EXPECT_NEAR(Luminance::mean(view(Format::bgra, green, 4, 4, 16)), 0.7152, 1e-9);

    // Video-range black (16) stays 16: no range conversion.
    const std::vector<std::uint8_t> luma(4 * 4, 16);
    for (auto format : {Format::yuv420VideoRange, Format::yuv420FullRange})
        EXPECT_DOUBLE_EQ(Luminance::mean(view(format, luma, 4, 4, 4)), 16.0 / 255);
}

TEST(Luminance, SamplesAboutThirtyTwoRowsAndColumns) {
    // 10 × 10: every pixel; one bright pixel in the corner is a hundredth of the mean.
    std::vector<std::uint8_t> small(10 * 12, 0);
    small[9 * 12 + 9] = 255;
    EXPECT_DOUBLE_EQ(Luminance::mean(view(Format::yuv420VideoRange, small, 10, 10, 12)), 0.01);

    // 1000 rows: a step of 31, so rows 0, 31, … 992 (33 rows); only the last of them is bright,
    // and the rows between samples are brighter still but never read.
    std::vector<std::uint8_t> tall(1000 * 4, 200);
    for (int row = 0; row < 1000; row += 31)
        tall[static_cast<std::size_t>(row) * 4] = 0;
    tall[992 * 4] = 255;
    EXPECT_DOUBLE_EQ(Luminance::mean(view(Format::yuv420FullRange, tall, 1, 1000, 4)), 1.0 / 33);
}

TEST(Luminance, RefusesWhatItCannotRead) {
    const std::vector<std::uint8_t> bytes(16 * 16 * 4, 128);
    EXPECT_EQ(Luminance::mean(view(Format::other, bytes, 16, 16, 64)), -1);
    EXPECT_EQ(Luminance::mean({Format::bgra, nullptr, 16, 16, 64}), -1);
    EXPECT_EQ(Luminance::mean(view(Format::bgra, bytes, 0, 16, 64)), -1);
    EXPECT_EQ(Luminance::mean(view(Format::bgra, bytes, 16, -1, 64)), -1);
    EXPECT_EQ(Luminance::mean(view(Format::bgra, bytes, 16, 16, 63)), -1);
}

} // namespace
} // namespace orvanta
