/*
 * Checks how a device's pointer message becomes an input event. The kind of message and the
 * buttons already held choose the event, and the held buttons are updated for the next message.
 * The position arrives as a fraction of a rectangle and is turned into a whole-number point inside
 * it. Clicks made by the host itself take a separate path that needs no held state.
 */
#include "OrvantaHostCore/environment/PointerEvents.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvanta {
namespace {

using Type = InputEvent::Type;
using Button = InputEvent::Button;

TEST(PointerEvents, KindsAndHeldButtonsMakeTheEvent) {
    struct Case {
        const char* kind;
        HeldButtons before;
        Type type;
        Button button;
        std::optional<std::int64_t> clickState;
        HeldButtons after;
    };
    // Left button events and left drags carry a click state of 1; right ones and plain moves carry
    // none. Kinds are matched by exact case, and an unknown one is treated as a move, so "Down"
    // presses nothing.
    const Case cases[] = {
        {"down", {}, Type::leftMouseDown, Button::left, 1, {true, false}},
        {"up", {true, false}, Type::leftMouseUp, Button::left, 1, {}},
        // An "up" for a button never pressed is still a left up.
        {"up", {}, Type::leftMouseUp, Button::left, 1, {}},
        {"rightdown", {}, Type::rightMouseDown, Button::right, std::nullopt, {false, true}},
        {"rightup", {true, true}, Type::rightMouseUp, Button::right, std::nullopt, {true, false}},
        {"move", {}, Type::mouseMoved, Button::left, std::nullopt, {}},
        {"move", {true, false}, Type::leftMouseDragged, Button::left, 1, {true, false}},
        {"move",
         {false, true},
         Type::rightMouseDragged,
         Button::right,
         std::nullopt,
         {false, true}},
        // The right button wins while both are held.
        {"anything",
         {true, true},
         Type::rightMouseDragged,
         Button::right,
         std::nullopt,
         {true, true}},
        {"Down", {}, Type::mouseMoved, Button::left, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // A copy, because fromDevice changes the held buttons in place.
        HeldButtons held = c.before;
        const auto event =
            PointerEvents::fromDevice(c.kind, 0.5, 0.5, {{0, 0}, {100, 50}}, 0, held);
        EXPECT_EQ(event.type, c.type) << c.kind;
        EXPECT_EQ(event.button, c.button) << c.kind;
        EXPECT_EQ(event.clickState, c.clickState) << c.kind;
        EXPECT_EQ(event.flags, 0u);
        EXPECT_EQ(held.left, c.after.left) << c.kind;
        EXPECT_EQ(held.right, c.after.right) << c.kind;
    }
}

TEST(PointerEvents, ThePointIsHeldWithinTheRectangle) {
    // The width has a fraction to show that offsets are cut to whole numbers: 0.5 × 1180.6 = 590.3
    // gives 590, and the far edge is 1180.
    const Rect rect{{100, 200}, {1180.6, 820}};
    const double huge = 1e300;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Fractions are limited to 0 to 1 first, so huge and infinite values land on an edge, and a
    // NaN counts as 0.
    const std::tuple<double, double, Point> cases[] = {
        {0, 0, {100, 200}},
        {0.5, 0.25, {100 + 590, 200 + 205}},
        {huge, huge, {100 + 1180, 200 + 820}},
        {-huge, -0.5, {100, 200}},
        {infinity, -infinity, {100 + 1180, 200}},
        {nan, nan, {100, 200}},
        {0.99999, 1, {100 + 1180, 200 + 820}},
    };
    for (const auto& [x, y, point] : cases) {
        HeldButtons held;
        EXPECT_EQ(PointerEvents::fromDevice("move", x, y, rect, 0, held).location, point)
            << x << ", " << y;
    }
}

TEST(PointerEvents, APushIsTheVerticalDelta) {
    HeldButtons held;
    // The rectangle is empty here, and the push still comes through unchanged.
    EXPECT_EQ(PointerEvents::fromDevice("move", 0, 0, {}, -3, held).verticalDelta, -3);
}

TEST(PointerEvents, AClickIsALeftDownAndUpWithNothingElse) {
    const auto [down, up] = PointerEvents::click({12, 34});
    EXPECT_EQ(down.type, Type::leftMouseDown);
    EXPECT_EQ(up.type, Type::leftMouseUp);
    for (const auto& event : {down, up}) {
        EXPECT_EQ(event.location, (Point{12, 34}));
        EXPECT_EQ(event.button, Button::left);
        // Unlike a "down" from a device, which has a click state of 1, these events leave it
        // unset.
        EXPECT_FALSE(event.clickState);
        EXPECT_EQ(event.flags, 0u);
    }
}

} // namespace
} // namespace orvanta
