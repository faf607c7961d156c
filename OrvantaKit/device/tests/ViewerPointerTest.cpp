/*
 * Works through the pointer's path from a point in the viewer's window to the message for the
 * other Mac. The picture is fitted into the view, a point is turned into fractions from 0 to 1 of
 * that picture, and WindowPointer decides which message, if any, an event sends. The edge pushes
 * are the exception to the range: a value just below 0 reaches past the top of the picture.
 * TapThenDrag and WindowPointer keep state between calls, so their tests are sequences in which
 * order counts; the geometry and speed functions keep none.
 */
#include "OrvantaKit/device/ViewerPointer.h"
#include "OrvantaKit/testing/OddNumbers.h"

#include <gtest/gtest.h>
#include <limits>

namespace orvanta {
namespace {

using testing::inf;
using testing::nan;

using Event = WindowPointer::Event;
using Sent = WindowPointer::Sent;

bool inUnitSquare(const Point& p) {
    return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;
}

TEST(PictureGeometry, FitsThePictureKeepingItsAspect) {
    // The width limits the scale: 1024 / 1440 makes the height 640, and the spare 128 is split
    // into 64 above and below. In the next case the height limits it, with 768 / 1440 giving a
    // width of 480.
    EXPECT_EQ(PictureGeometry::fitted({1440, 900}, Rect{{0, 0}, {1024, 768}}),
              (Rect{{0, 64}, {1024, 640}}));
    EXPECT_EQ(PictureGeometry::fitted({900, 1440}, Rect{{10, 20}, {1024, 768}}),
              (Rect{{10 + (1024 - 480) / 2.0, 20}, {480, 768}}));
    // Fitted to a width of 1 the picture would be only 0.625 high, so the whole view is used
    // instead.
    const Rect thin{{0, 0}, {1, 500}};
    EXPECT_EQ(PictureGeometry::fitted({1440, 900}, thin), thin);
    const Rect view{{0, 0}, {800, 600}};
    for (const Size& bad :
         {Size{0, 900}, Size{1440, -1}, Size{nan, 900}, Size{inf, 900}, Size{1440, inf}})
        EXPECT_EQ(PictureGeometry::fitted(bad, view), view) << bad.width << "×" << bad.height;
}

TEST(PictureGeometry, UnitPointsStayWithinThePicture) {
    const Rect picture{{100, 50}, {200, 100}};
    // (150 - 100) / 200 and (75 - 50) / 100 both give 0.25.
    EXPECT_EQ(PictureGeometry::unitPoint({150, 75}, picture), (Point{0.25, 0.25}));
    EXPECT_EQ(PictureGeometry::unitPoint({-5000, 75}, picture), (Point{0, 0.25}));
    EXPECT_EQ(PictureGeometry::unitPoint({400, 500}, picture), (Point{1, 1}));
    // A picture without width cannot be divided by, so the centre is the answer.
    EXPECT_EQ(PictureGeometry::unitPoint({150, 75}, Rect{{0, 0}, {0, 100}}), (Point{0.5, 0.5}));
    // The far edges belong to the picture: 300 is still inside and gives 1, while 300.01 is
    // outside. Unlike unitPoint, this function refuses and does not pull the point in.
    EXPECT_EQ(PictureGeometry::unitPointInside({300, 150}, picture), (Point{1, 1}));
    EXPECT_EQ(PictureGeometry::unitPointInside({300.01, 150}, picture), std::nullopt);
    EXPECT_EQ(PictureGeometry::unitPointInside({150, 49}, picture), std::nullopt);

    // Whatever is not a finite number, in the point or the picture, still lands in 0...1.
    const double odd[] = {nan, inf, -inf, 1e308, -1e308};
    for (double a : odd) {
        for (double b : {0.0, 150.0, nan, inf}) {
            const Point u = PictureGeometry::unitPoint({a, b}, picture);
            EXPECT_TRUE(inUnitSquare(u)) << a << " " << b;
            for (const Rect& r :
                 {Rect{{a, 0}, {100, 100}}, Rect{{0, 0}, {a, 100}}, Rect{{0, b}, {100, a}}})
                EXPECT_TRUE(inUnitSquare(PictureGeometry::unitPoint({10, 10}, r))) << a << " " << b;
            // Each value of a lies outside the picture or is not a number, so the result is empty
            // whatever b is.
            EXPECT_EQ(PictureGeometry::unitPointInside({a, b}, picture), std::nullopt);
        }
    }
    EXPECT_EQ(PictureGeometry::unitPoint({nan, nan}, picture), (Point{0, 0}));
}

TEST(PointerSpeed, SmoothStepFromOneToThree) {
    // The factor rises between 100 and 1500. At 800 it is exactly halfway, 700 / 1400 = 0.5, where
    // the smooth step is 0.5 too, so the factor is 1 + 2 * 0.5 = 2. A speed that is not finite
    // gives 1, not the maximum.
    const std::pair<double, double> rows[] = {{0, 1},    {100, 1}, {800, 2}, {1500, 3},
                                              {5000, 3}, {inf, 1}, {nan, 1}, {-inf, 1}};
    for (const auto& [speed, factor] : rows)
        EXPECT_DOUBLE_EQ(PointerSpeed::multiplier(speed), factor) << speed;
    // A speed of 800 doubles the movement: 10 * 2 / 100 adds 0.2 to x, and -20 * 2 / 200 takes 0.2
    // from y.
    EXPECT_EQ(PointerSpeed::moved({0.5, 0.5}, {10, -20}, {0, 800}, {100, 200}), (Point{0.7, 0.3}));
    EXPECT_EQ(PointerSpeed::moved({0.5, 0.5}, {1000, -1000}, {0, 0}, {100, 100}), (Point{1, 0}));
    for (const Point& p : {PointerSpeed::moved({0.5, 0.5}, {nan, inf}, {nan, nan}, {100, 100}),
                           PointerSpeed::moved({0.5, 0.5}, {10, 10}, {0, 0}, {0, nan}),
                           PointerSpeed::moved({nan, inf}, {0, 0}, {inf, 0}, {100, 100})})
        EXPECT_TRUE(inUnitSquare(p)) << p.x << " " << p.y;
}

TEST(EdgePush, NudgesAndPoints) {
    // Only the sign counts, so even -0.0001 gives a full step of 8; zero and NaN give none.
    EXPECT_EQ(EdgePush::nudge(1.0), 8);
    EXPECT_EQ(EdgePush::nudge(0), 0);
    EXPECT_EQ(EdgePush::nudge(-0.0001), -8);
    EXPECT_EQ(EdgePush::nudge(nan), 0);
    EXPECT_EQ(EdgePush::topSteps.size(), 20u);
    EXPECT_EQ(EdgePush::topSteps.back(), -0.001);
    EXPECT_EQ(EdgePush::bottomSteps.size(), 21u);
    EXPECT_EQ(EdgePush::bottomSteps[0], 0.999);
    EXPECT_EQ(EdgePush::bottomSteps[20], 1.0);

    // The point is the middle of the width, one unit up from the lower edge: 20 + 50 - 1 = 69. In
    // a picture only 0.5 high that would lie above the top, so it stops at 20.
    EXPECT_EQ(EdgePush::bottomPoint(Rect{{10, 20}, {100, 50}}), (Point{60, 69}));
    EXPECT_EQ(EdgePush::bottomPoint(Rect{{10, 20}, {100, 0.5}}), (Point{60, 20}));
    const Rect picture{{10, 20}, {100, 50}};
    EXPECT_EQ(EdgePush::topPoint(true, 50, 5, picture), (Point{50, 20}));
    // The right edge at 110 still counts, but the result is moved one unit in to 109. A y of 20 is
    // on the picture and no longer above it, so it gives nothing.
    EXPECT_EQ(EdgePush::topPoint(true, 110, 5, picture), (Point{109, 20}));
    EXPECT_EQ(EdgePush::topPoint(false, 50, 5, picture), std::nullopt);
    EXPECT_EQ(EdgePush::topPoint(true, 50, 20, picture), std::nullopt);
    EXPECT_EQ(EdgePush::topPoint(true, 111, 5, picture), std::nullopt);
    EXPECT_EQ(EdgePush::topPoint(true, nan, 5, picture), std::nullopt);
    EXPECT_EQ(EdgePush::topPoint(true, 50, 5, Rect{{10, 20}, {0, 50}}), std::nullopt);
}

TEST(TapThenDrag, DoubleTapsNeedTimeAndNearness) {
    // Both limits exclude their own value: 0.35 seconds is too late and a distance of 44 too far,
    // while 0.34 and 43 make a double tap.
    const std::tuple<double, Point, bool> rows[] = {
        {0.35, {0, 0}, false}, {0.34, {43, 0}, true}, {0.34, {44, 0}, false}};
    for (const auto& [later, at, doubled] : rows) {
        TapThenDrag taps;
        taps.tapped({0, 0}, 0);
        taps.tapped(at, later);
        EXPECT_EQ(taps.lastDoubleTap.has_value(), doubled) << later << " " << at.x;
        // The latest tap is remembered whether or not it made a double tap, so it can be the first
        // of the next pair.
        EXPECT_EQ(taps.lastTap, (TapThenDrag::Moment{later, at}));
    }
}

TEST(TapThenDrag, TouchesAfterTapsDragOrExtend) {
    TapThenDrag taps;
    taps.tapped({0, 0}, 0);
    taps.tapped({1, 0}, 0.2); // a double tap at 0.2
    // This touch comes 0.9 seconds after the double tap and 79 away from it. Extending thus allows
    // far more time and distance than the limits for pairing two taps.
    EXPECT_EQ(taps.touchedDown({80, 0}, 1.1), TapThenDrag::Start::extend);
    EXPECT_EQ(taps.touchedDown({80, 0}, 1.2), TapThenDrag::Start::none);

    TapThenDrag single;
    single.tapped({0, 0}, 0);
    EXPECT_EQ(single.touchedDown({30, 0}, 0.3), TapThenDrag::Start::drag);
    EXPECT_EQ(single.touchedDown({50, 0}, 0.3), TapThenDrag::Start::none);
    EXPECT_EQ(single.touchedDown({0, 0}, 0.35), TapThenDrag::Start::none);
    // The place of the touch is recorded even when it starts nothing, since held measures movement
    // from it.
    EXPECT_EQ(single.downAt, (Point{0, 0}));
}

TEST(TapThenDrag, HeldTouchesRightClickOrDrag) {
    TapThenDrag taps;
    taps.tapped({0, 0}, 0);
    taps.touchedDown({0, 0}, 0.1);
    // The finger may stray 5 from where it went down; 5.1 is too far. Either of the next two flags
    // also stops the hold, and none of these calls uses up the pending drag.
    EXPECT_EQ(taps.held({5.1, 0}, false, false, true), TapThenDrag::Hold::nothing);
    EXPECT_EQ(taps.held({5, 0}, true, false, true), TapThenDrag::Hold::nothing);
    EXPECT_EQ(taps.held({5, 0}, false, true, true), TapThenDrag::Hold::nothing);
    EXPECT_EQ(taps.held({5, 0}, false, false, true), TapThenDrag::Hold::drag);
    EXPECT_EQ(taps.pending, TapThenDrag::Start::drag);
    // With the last flag false a drag is not possible, so the hold becomes a right click and
    // clears the pending drag. That is why the next call gives a right click too, although its
    // flag is true.
    EXPECT_EQ(taps.held({5, 0}, false, false, false), TapThenDrag::Hold::rightClick);
    EXPECT_EQ(taps.pending, TapThenDrag::Start::none);
    EXPECT_EQ(taps.held({0, 0}, false, false, true), TapThenDrag::Hold::rightClick);
}

// One event with the message it should send; the pushes default to off, so only the steps about
// edges name them.
struct PointerStep {
    Event event;
    Point at;
    std::optional<Sent> sent;
    bool bottomPush = false;
    bool topPush = false;
};

void play(const std::vector<PointerStep>& steps, const std::optional<Rect>& topArea,
          const char* name) {
    const Rect picture{{0, 100}, {200, 100}};
    // One pointer lives through all the steps, so a button pressed in one step is still held in
    // the next. The step number in the message tells which one failed.
    WindowPointer pointer;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        EXPECT_EQ(pointer.handle(s.event, s.bottomPush, s.topPush, topArea, s.at, picture), s.sent)
            << name << " step " << i;
    }
}

TEST(WindowPointer, ClicksPairTheirPressAndRelease) {
    // The picture covers x from 0 to 200 and y from 100 to 200, so (50, 150) becomes 0.25, 0.5. A
    // press must begin inside the picture, but while a button is held, drags and the release are
    // pulled in to its edge: (500, 50) becomes 1, 0. Without that release the other Mac would keep
    // the button down.
    play({{Event::leftDown, {50, 150}, Sent{"down", 0.25, 0.5}},
          {Event::leftUp, {50, 150}, Sent{"up", 0.25, 0.5}},
          {Event::rightDown, {100, 200}, Sent{"rightdown", 0.5, 1}},
          {Event::leftDown, {100, 150}, std::nullopt}, // one press at a time
          {Event::leftUp, {100, 150}, std::nullopt},   // only the right press is held
          {Event::dragged, {500, 50}, Sent{"move", 1, 0}},
          {Event::rightUp, {500, 50}, Sent{"rightup", 1, 0}},
          {Event::rightUp, {50, 150}, std::nullopt},
          {Event::dragged, {50, 150}, std::nullopt},
          {Event::leftDown, {250, 150}, std::nullopt}},
         std::nullopt, "clicks");
}

TEST(WindowPointer, MovesPushAgainstTheEdges) {
    // A push replaces the true position: y 199 would be 0.99 but is sent as 1.0, and y 101 would
    // be 0.01 but is sent as -0.001. Leaving through the top sends the same value, since a fast
    // pointer may skip the last rows; an exit reported from inside the picture sends nothing.
    play({{Event::moved, {50, 150}, Sent{"move", 0.25, 0.5}},
          {Event::moved, {50, 199}, Sent{"move", 0.25, 1.0}, true},
          {Event::moved, {50, 101}, Sent{"move", 0.25, -0.001}, false, true},
          {Event::moved, {50, 101}, Sent{"move", 0.25, 0.01}},
          {Event::moved, {250, 150}, std::nullopt},
          {Event::moved, {nan, nan}, std::nullopt},
          {Event::exited, {50, 90}, Sent{"move", 0.25, -0.001}},
          {Event::exited, {50, 150}, std::nullopt},
          {Event::leftDown, {50, 150}, Sent{"down", 0.25, 0.5}},
          // The bottom push goes on while a button is held, the top push does not.
          {Event::moved, {50, 199.5}, Sent{"move", 0.25, 1.0}, true},
          {Event::moved, {50, 100}, Sent{"move", 0.25, 0}, false, true},
          {Event::exited, {50, 90}, std::nullopt}},
         std::nullopt, "edges");
}

TEST(WindowPointer, TheAreaAboveThePictureReachesTheMenuBar) {
    // The area spans y from 40 to 100, right on top of the picture. Moves above it count as pushes
    // past the top edge, but only within its width, so x 201 sends nothing. A click there is sent
    // at 0, the picture's top row, and moves are held back until the button is released.
    play({{Event::moved, {50, 30}, Sent{"move", 0.25, -0.001}},
          {Event::moved, {50, 60}, std::nullopt}, // inside the area: not above it
          {Event::moved, {50, 39}, Sent{"move", 0.25, -0.001}},
          {Event::moved, {201, 39}, std::nullopt},
          {Event::leftDown, {50, 39}, Sent{"down", 0.25, 0.0}},
          {Event::moved, {50, 39}, std::nullopt},
          {Event::leftUp, {50, 39}, Sent{"up", 0.25, 0}}},
         Rect{{0, 40}, {200, 60}}, "menu bar");
}

} // namespace
} // namespace orvanta
