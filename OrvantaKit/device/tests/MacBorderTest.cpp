/*
 * Checks the coloured frame around a Mac's picture, from stored settings to the space left for
 * drawing. Stored numbers are brought into range or replaced by defaults, while a stored colour
 * that is incomplete is an error. New Macs get a palette colour by counting exact matches, which
 * is why colours must survive the trip through JSON unchanged. Width, picture area and opacity are
 * then worked out from a look that combines the Mac's own choice with the shared settings.
 */
#include "OrvantaKit/device/MacBorder.h"

#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/testing/OddNumbers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

using testing::inf;
using testing::nan;

// The values go straight into Shared without Shared::make, so a thickness of 0 or NaN reaches the
// width calculation as it is.
MacBorder::Look look(bool on, double thickness, double transparency = 0) {
    return MacBorder::Look{MacBorder::Choice{on, MacBorder::palette()[0]},
                           MacBorder::Shared{thickness, transparency}};
}

TEST(MacBorder, SharedLookReadsStoredSettingsSafely) {
    struct Row {
        std::optional<double> thickness;
        std::optional<double> transparency;
        MacBorder::Shared shared;
    };
    // Thickness is rounded to a whole number from 2 to 16, with halves going up (2.5 gives 3), and
    // is 6 when absent or NaN. Transparency is held between 0 and 0.75. Infinity is treated
    // differently by the two: as a thickness it goes to the nearest limit, as a transparency it
    // becomes 0.
    const Row rows[] = {
        {std::nullopt, std::nullopt, {6, 0}},
        {2.4, 0.9, {2, 0.75}},
        {15.5, -0.2, {16, 0}},
        {2.5, 0.3, {3, 0.3}},
        {40, nan, {16, 0}},
        {-3, inf, {2, 0}},
        {nan, -inf, {6, 0}},
        {1e300, 0.75, {16, 0.75}},
        {inf, 0, {16, 0}},
        {-inf, 0, {2, 0}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MacBorder::Shared::make(row.thickness, row.transparency), row.shared)
            << row.thickness.value_or(-1) << " " << row.transparency.value_or(-1);
    }
}

// Finite components are clamped to 0 to 1, but a single NaN or infinity refuses the whole colour.
TEST(MacBorder, ColoursAreFiniteAndWithinRange) {
    EXPECT_EQ(MacBorder::Colour::make(1.2, -0.1, 0.5), (MacBorder::Colour{1, 0, 0.5}));
    EXPECT_EQ(MacBorder::Colour::make(nan, 0, 0), std::nullopt);
    EXPECT_EQ(MacBorder::Colour::make(0, inf, 0), std::nullopt);
    EXPECT_EQ(MacBorder::Colour::make(0, 0, -inf), std::nullopt);
}

TEST(MacBorder, StoredColoursAreClampedAndNeedAllThreeComponents) {
    // A key that is not needed, such as alpha, is ignored.
    EXPECT_EQ(MacBorder::Colour::fromJson(
                  json::Json::parse(R"({"red": 2, "green": -1, "blue": 0.25, "alpha": 1})")),
              (MacBorder::Colour{1, 0, 0.25}));
    // A missing or mistyped component is not filled in with a default.
    for (const char* text : {R"({"red": 1, "green": 0})", R"({"red": 1, "green": 0, "blue": "0"})",
                             R"({"red": 1, "green": 0, "blue": null})", "[1, 0, 0]"})
        EXPECT_THROW(MacBorder::Colour::fromJson(json::Json::parse(text)), OrvantaError) << text;
    // A bad colour makes the whole choice fail, and so does a missing one.
    EXPECT_THROW(MacBorder::Choice::fromJson(
                     json::Json::parse(R"({"isOn": true, "colour": {"red": 1, "green": 0}})")),
                 OrvantaError);
    EXPECT_THROW(MacBorder::Choice::fromJson(json::Json::parse(R"({"isOn": true})")), OrvantaError);
}

// Components such as 159/255 have no exact binary form, so the text must carry enough digits to
// give back the same double.
TEST(MacBorder, EveryPaletteColourReadsBackEqual) {
    for (const auto& colour : MacBorder::palette()) {
        const MacBorder::Choice choice{true, colour};
        const auto text = choice.toJson().dump();
        EXPECT_EQ(MacBorder::Choice::fromJson(json::Json::parse(text)), choice) << text;
    }
}

TEST(MacBorder, NewMacsTakeTheLeastUsedPaletteColour) {
    const auto& p = MacBorder::palette();
    EXPECT_EQ(p[0], (MacBorder::Colour{1, 159 / 255.0, 10 / 255.0}));
    EXPECT_EQ(p[7], (MacBorder::Colour{1, 69 / 255.0, 58 / 255.0}));
    EXPECT_EQ(MacBorder::colour({}), p[0]);
    // Among equally unused colours the earliest in the palette wins.
    EXPECT_EQ(MacBorder::colour({p[0], p[1]}), p[2]);
    // The first colour is used twice and the other seven once, so the choice falls on the first of
    // those seven.
    EXPECT_EQ(MacBorder::colour({p[0], p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}), p[1]);
    // Only exact matches count: a colour close to the first is no use of it.
    EXPECT_EQ(MacBorder::colour({MacBorder::Colour{1, 0.6235, 0.0392}}), p[0]);
}

TEST(MacBorder, TheFrameIsDrawnOnlyWhereThePictureKeepsEnoughRoom) {
    struct Row {
        std::optional<MacBorder::Look> look;
        Rect bounds;
        double width;
        Rect picture;
    };
    const Rect wide{{0, 0}, {1024, 768}};
    const Rect phone{{10, 20}, {390, 844}};
    const Rect edge{{0, 0}, {492, 600}}; // 492 − 2 × 6 is exactly 480
    // The frame takes its width from both sides and is dropped, not thinned, when the picture
    // would be narrower than 480. The phone would keep only 390 − 2 × 6 = 378, so it gets no frame
    // and the picture fills the bounds.
    const Row rows[] = {
        {look(true, 16), wide, 16, Rect{{16, 16}, {992, 736}}},
        {look(true, 6), phone, 0, phone},
        {look(true, 6), edge, 6, Rect{{6, 6}, {480, 588}}},
        {look(false, 16), wide, 0, wide},
        {std::nullopt, wide, 0, wide},
        {look(true, 0), wide, 0, wide},
        {look(true, nan), wide, 0, wide},
        {look(true, 6), Rect{{0, 0}, {nan, 900}}, 0, Rect{{0, 0}, {nan, 900}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MacBorder::width(row.look, row.bounds), row.width);
        const Rect picture = MacBorder::pictureRect(row.look, row.bounds);
        // NaN is not equal to itself, so the rectangles could not be compared; for that row only
        // the width is checked.
        if (std::isnan(row.bounds.size.width))
            continue;
        EXPECT_EQ(picture, row.picture);
        EXPECT_EQ(MacBorder::pictureSize(row.look, row.bounds.size), row.picture.size);
    }
}

TEST(MacBorder, OpacityAndWidthChanges) {
    // Opacity is 1 minus the transparency, and either flag alone makes the frame fully opaque.
    EXPECT_EQ(MacBorder::opacity(look(true, 6, 0.25), false, false), 0.75);
    EXPECT_EQ(MacBorder::opacity(look(true, 6, 0.25), true, false), 1);
    EXPECT_EQ(MacBorder::opacity(look(true, 6, 0.25), false, true), 1);
    // No look and a look that is switched off both have a width of 0, so going from one to the
    // other is no change.
    EXPECT_FALSE(MacBorder::widthChanged(std::nullopt, look(false, 16)));
    EXPECT_TRUE(MacBorder::widthChanged(std::nullopt, look(true, 16)));
    EXPECT_TRUE(MacBorder::widthChanged(look(true, 6), look(true, 8)));
    EXPECT_FALSE(MacBorder::widthChanged(look(true, 6, 0), look(true, 6, 0.5)));
}

} // namespace
} // namespace orvanta
