#include "OrvantaKit/media/DisplaySizing.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvanta {
namespace {

using DisplaySizing::Size;

TEST(DisplaySizing, KeepsTheShapeTheShortSideThePixelBudgetAndEvenSides) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double width, height;
        Size expected;
    };
    const Case cases[] = {
        {390, 844, {480, 1038}},      // short side raised, odd side lowered
        {1024, 1366, {1024, 1366}},   // fits as it is
        {1920, 1080, {1920, 1080}},   // exactly the budget
        {2560, 1600, {1820, 1138}},   // over budget, scaled down
        {100, 1000, {480, 1920}},     // too narrow: shape limited to 1:4
        {1000, 300, {1600, 480}},     // short side raised
        {8000, 2000, {2880, 720}},    // widest shape, scaled down
        {1919, 1079, {1918, 1078}},   // odd sides lowered
        {1921, 1081, {1918, 1080}},   // a hair over budget
        {20000, 20000, {1440, 1440}}, // height limited, then the budget
        {0, 800, {1280, 800}},        {-5, 800, {1280, 800}},  {800, -1, {1280, 800}},
        {inf, 800, {1280, 800}},      {nan, 800, {1280, 800}}, {800, nan, {1280, 800}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplaySizing::virtualDisplaySize(c.width, c.height), c.expected)
            << c.width << " × " << c.height;
}

TEST(DisplaySizing, OffersFiveSizesFromTheScreenRaisedToTheDeviceShortSide) {
    EXPECT_EQ(DisplaySizing::size(390, 844, 1.0), (Size{768, 1662}));
    EXPECT_EQ(DisplaySizing::choices(390, 844),
              (std::array<Size, 5>{Size{614, 1328}, Size{690, 1494}, Size{768, 1662},
                                   Size{882, 1910}, Size{978, 2118}}));
    // A screen already past the short side is not raised.
    EXPECT_EQ(DisplaySizing::size(1366, 1024, 1.0), (Size{1366, 1024}));
    for (const auto& unusable : {Size{0, 0}, Size{-1, 500}, Size{500, 0}}) {
        for (const auto& choice : DisplaySizing::choices(unusable.width, unusable.height))
            EXPECT_EQ(choice, (Size{1280, 800}));
    }
    EXPECT_EQ(DisplaySizing::size(std::numeric_limits<double>::quiet_NaN(), 500, 1.0),
              (Size{1280, 800}));
}

TEST(DisplaySizing, ValidatesOnlyTwoSidesWithinTheReportedRange) {
    EXPECT_EQ(DisplaySizing::validated(1, 100000), (Size{1, 100000}));
    EXPECT_EQ(DisplaySizing::validated(390, 844), (Size{390, 844}));
    EXPECT_EQ(DisplaySizing::validated(0.5, 10), std::nullopt);
    EXPECT_EQ(DisplaySizing::validated(10, 100000.5), std::nullopt);
    EXPECT_EQ(DisplaySizing::validated(10, std::nullopt), std::nullopt);
    EXPECT_EQ(DisplaySizing::validated(std::nullopt, 10), std::nullopt);
    EXPECT_EQ(DisplaySizing::validated(std::numeric_limits<double>::quiet_NaN(), 10), std::nullopt);
}

} // namespace
} // namespace orvanta
