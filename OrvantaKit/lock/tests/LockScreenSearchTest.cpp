/*
 * Checks the lock screen searches and log texts against hand-made element lists. Most cases share
 * one screen and differ only in their elements, and each table row carries a text that names it
 * when it fails. The edges are tested from both sides where a limit decides, as with the height of
 * a gap. The log texts are compared whole, so a change to their wording or separators shows here.
 */
#include "OrvantaKit/lock/LockScreenSearch.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using LockScreenSearch::Element;

// The centre is (500, 400) and a tenth of the height is 80; the expected points below rest on
// both.
const Rect screen{{0, 0}, {1000, 800}};

// The frame comes before the subrole here, the reverse of their order in Element, because more
// tests give a frame than a subrole.
Element element(std::string role, std::optional<Rect> frame = std::nullopt,
                std::optional<std::string> subrole = std::nullopt) {
    return {std::move(role), std::move(subrole), frame};
}

Rect rect(double x, double y, double width, double height) {
    return {{x, y}, {width, height}};
}

TEST(LockScreenSearch, FirstPasswordField) {
    const std::vector<Element> elements = {
        element("AXTextField"), element("AXTextField", std::nullopt, "AXSearchField"),
        element("AXTextField", std::nullopt, "AXSecureTextField"),
        element("AXTextField", rect(0, 0, 10, 10), "AXSecureTextField")};
    // Both index 2 and index 3 are secure fields. The first wins although it has no frame, and a
    // search field doesn't count.
    EXPECT_EQ(LockScreenSearch::firstPasswordField(elements), 2u);
    EXPECT_EQ(LockScreenSearch::firstPasswordField({elements[0], elements[1]}), std::nullopt);
    EXPECT_EQ(LockScreenSearch::firstPasswordField({}), std::nullopt);
}

TEST(LockScreenSearch, BackgroundPoint) {
    // A button over the centre (400…420), a name 280…310 above it: a gap of 90, over 2 × 40.
    const auto button = element("AXButton", rect(450, 400, 100, 20));
    const auto name = element("AXStaticText", rect(400, 280, 200, 30));
    struct Case {
        const char* what;
        std::vector<Element> elements;
        std::optional<Point> point;
    };
    // The midpoints are (310 + 400) / 2 = 355 under the name and (0 + 400) / 2 = 200 from the
    // screen's top. Text ending at 321 leaves a gap of 79, too little, while 320 leaves exactly 80
    // and gives 360. Text from 390 to 420 passes the button's top at 400, so it is ignored. The
    // last button covers 350 to 360 and so the point at 355.
    const Case cases[] = {
        {"no buttons", {element("AXStaticText", rect(0, 0, 1000, 800))}, Point{500, 400}},
        {"a button elsewhere", {element("AXButton", rect(0, 0, 100, 100))}, Point{500, 400}},
        {"a button without a frame", {element("AXButton")}, Point{500, 400}},
        {"a button's far edges are outside it",
         {element("AXButton", rect(400, 300, 100, 100))},
         Point{500, 400}},
        {"midway between text and button", {name, button}, Point{500, 355}},
        {"the lowest text above counts",
         {name, element("AXStaticText", rect(0, 100, 50, 20)), button},
         Point{500, 355}},
        {"text below the button's top is ignored",
         {button, element("AXStaticText", rect(0, 390, 50, 30))},
         Point{500, 200}},
        {"no text: from the screen's top", {button}, Point{500, 200}},
        {"a gap under a tenth of the height",
         {element("AXStaticText", rect(0, 321, 50, 0)), button},
         std::nullopt},
        {"a gap of exactly a tenth",
         {element("AXStaticText", rect(0, 320, 50, 0)), button},
         Point{500, 360}},
        {"another button on the point",
         {name, button, element("AXButton", rect(480, 350, 40, 10))},
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LockScreenSearch::backgroundPoint(c.elements, screen), c.point) << c.what;
}

TEST(LockScreenSearch, PictureImagePoint) {
    struct Case {
        const char* what;
        std::vector<Element> elements;
        std::optional<Point> point;
    };
    // A width of exactly 300 is still allowed. Among the three images the areas are 90000, 2400
    // and 2500, so the second wins with its centre at (130, 120). The equal pair both have an area
    // of 200.
    const Case cases[] = {
        {"none", {element("AXButton", rect(0, 0, 10, 10))}, std::nullopt},
        {"the wallpaper and a zero-width image are passed over",
         {element("AXImage", rect(0, 0, 1000, 800)), element("AXImage", rect(5, 5, 0, 10)),
          element("AXImage")},
         std::nullopt},
        {"the smallest",
         {element("AXImage", rect(0, 0, 300, 300)), element("AXImage", rect(100, 100, 60, 40)),
          element("AXImage", rect(10, 10, 50, 50))},
         Point{130, 120}},
        {"the earlier of equal areas",
         {element("AXImage", rect(0, 0, 20, 10)), element("AXImage", rect(50, 50, 10, 20))},
         Point{10, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LockScreenSearch::pictureImagePoint(c.elements), c.point) << c.what;
}

TEST(LockScreenSearch, DescribePointAndTree) {
    const Rect offset{{-500, 100}, {1000, 800}};
    // (0 + 500) / 1000 = 0.50 and (300 - 100) / 800 = 0.25.
    EXPECT_EQ(LockScreenSearch::describePoint({0, 300}, offset), "0.50,0.25");
    EXPECT_EQ(LockScreenSearch::describePoint({1, 1}, rect(0, 0, 0, 800)), "-");
    // -1 / 1000 rounds to zero but keeps its sign, and 2000 / 800 lies beyond the screen.
    EXPECT_EQ(LockScreenSearch::describePoint({-1, 2000}, screen), "-0.00,2.50");

    // The application and the window are counted but get no place, as their roles aren't among the
    // described ones. The first image's centre is (196 + 60) / 800 = 0.32 down the screen, and its
    // height 120 / 800 = 0.15.
    const LockScreenSearch::Tree tree{
        {element("AXApplication"), element("AXWindow", rect(0, 0, 1000, 800)),
         element("AXImage", rect(450, 196, 100, 120)), element("AXStaticText"),
         element("AXButton", rect(475, 500, 50, 24)), element("AXImage", rect(0, 0, 1000, 800))},
        true,
        screen};
    EXPECT_EQ(LockScreenSearch::describe(tree),
              "6 elements, limit reached \u00B7 AXApplication\u00D71, AXButton\u00D71, "
              "AXImage\u00D72, AXStaticText\u00D71, AXWindow\u00D71 \u00B7 places: AXImage "
              "0.50,0.32 0.10\u00D70.15, AXStaticText -, AXButton 0.50,0.64 0.05\u00D70.03, "
              "AXImage 0.50,0.50 1.00\u00D71.00");
    // The image has a frame, but a screen without area leaves nothing to measure it against.
    EXPECT_EQ(LockScreenSearch::describe({{element("AXImage", rect(1, 1, 2, 2))}, false, Rect{}}),
              "1 elements \u00B7 AXImage\u00D71 \u00B7 places: AXImage -");
    // The separators stay even when there is nothing to put between them.
    EXPECT_EQ(LockScreenSearch::describe({}), "0 elements \u00B7  \u00B7 places: ");
}

} // namespace
} // namespace orvanta
