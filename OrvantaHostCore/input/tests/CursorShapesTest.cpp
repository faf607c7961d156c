/*
 * Checks the path from the desktop's cursor to the picture that is sent. A simulated desktop holds
 * a cursor image with its size and hot spot in points; currentCursorShape draws it at two pixels a
 * point, or gives nothing when the image can't be used. CursorMirror reads that shape on a manual
 * scheduler's time and hands a PNG with the hot spot to a callback, so the tests move time by hand
 * and look at what was sent.
 */
#include "OrvantaHostCore/input/CursorShapes.h"

#include "OrvantaHostCore/input/CursorMirror.h"
#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "platform/sim/SimDesktop.h"

#include <QImage>

#include <cmath>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// A picture of one colour, `pixels` on a side.
Image square(int pixels, std::uint8_t red = 200) {
    Image image{pixels, pixels, {}};
    for (int i = 0; i < pixels * pixels; ++i)
        image.rgba.insert(image.rgba.end(), {red, 10, 20, 255});
    return image;
}

TEST(CursorShapes, RendersAtTwiceThePointSizeWithTheHotSpotInPixels) {
    const auto sim = SimDesktop::make();
    sim->setCursorImage(CursorImage{square(32), Size{32, 32}, Point{4, 6}});
    const auto shape = currentCursorShape(*sim).value();
    EXPECT_EQ(shape.size, (Size{32, 32}));
    EXPECT_EQ(shape.hot, (Point{8, 12}));
    // 32 points doubled are 64 pixels a side, at four bytes each. This is an assertion because the
    // next line reads the first four bytes.
    ASSERT_EQ(shape.pixels.size(), 64u * 64u * 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(shape.pixels.begin(), shape.pixels.begin() + 4),
              (std::vector<std::uint8_t>{200, 10, 20, 255}));

    const auto png = shape.png().value();
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
    EXPECT_EQ(decoded.width(), 64);
    EXPECT_EQ(decoded.height(), 64);
    EXPECT_EQ(decoded.pixelColor(10, 10).red(), 200);
}

TEST(CursorShapes, NoShapeForNoCursorOrOneOutOfBounds) {
    const auto sim = SimDesktop::make();
    const struct {
        const char* what;
        std::optional<CursorImage> image;
    } cases[] = {
        {"no cursor", std::nullopt},
        {"257 points wide", CursorImage{square(8), Size{257, 16}, {}}},
        {"empty", CursorImage{square(8), Size{0, 0}, {}}},
        {"no number", CursorImage{square(8), Size{NAN, 16}, {}}},
        {"no pixels", CursorImage{Image{8, 8, {}}, Size{16, 16}, {}}},
    };
    // The 8-pixel picture is sound in the size cases, so the refusal comes from the size in
    // points; the last case has a good size but no bytes.
    for (const auto& c : cases) {
        sim->setCursorImage(c.image);
        EXPECT_FALSE(currentCursorShape(*sim)) << c.what;
    }
    // 256 points is still accepted, one below the refused 257, and the small picture is stretched
    // to 512 pixels a side.
    sim->setCursorImage(CursorImage{square(8), Size{256, 256}, {}});
    EXPECT_EQ(currentCursorShape(*sim)->pixels.size(), 512u * 512u * 4u);
}

TEST(CursorShapes, TheMirrorSendsTheDesktopsCursorOnceAndAgainWhenItChanges) {
    const auto sim = SimDesktop::make();
    const auto scheduler = std::make_shared<ManualScheduler>();
    std::vector<std::pair<double, double>> sent;
    const auto mirror = CursorMirror::make(
        [&](const Bytes& png, double x, double y) {
            EXPECT_FALSE(png.empty());
            sent.emplace_back(x, y);
        },
        [sim] { return currentCursorShape(*sim); }, scheduler);
    mirror->start();
    scheduler->advance(0.5);
    // Equality with a one-entry list also shows that the unchanged cursor wasn't sent twice.
    EXPECT_EQ(sent, (std::vector<std::pair<double, double>>{{0, 0}}));
    sim->setCursorImage(CursorImage{square(32), Size{32, 32}, Point{4, 6}});
    scheduler->advance(0.5);
    EXPECT_EQ(sent.back(), (std::pair<double, double>{8, 12}));
    EXPECT_EQ(sent.size(), 2u);
}

} // namespace
} // namespace orvanta
