/*
 * Plays a paired phone against a simulated desktop and checks that each input message becomes
 * exactly the expected desktop events. Its single test runs several parts over one session: after
 * the clicks, each part clears the posted events, sends its messages, waits until enough events
 * have arrived and compares them with a list built by the small helpers. Since events pile up
 * between clears, the counts waited for within a part are running totals.
 */
#include "e2e/SimSession.h"

#include "OrvantaKit/wire/ChannelMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvanta {
namespace {

using e2e::describe;
using Type = InputEvent::Type;

using HostInputTest = e2e::SimSessionTest;

// The right button is set for right down and up alone; other types keep the default button, so a
// left click and a plain move differ only in type and click state.
InputEvent mouse(Type type, Point location, std::optional<std::int64_t> clickState) {
    InputEvent event;
    event.type = type;
    event.location = location;
    event.clickState = clickState;
    if (type == Type::rightMouseDown || type == Type::rightMouseUp)
        event.button = InputEvent::Button::right;
    return event;
}

// Typed characters and hardware keys share this shape: a hardware key is told by its code with no
// text, a typed character by its text with code 0.
InputEvent key(Type type, std::uint16_t code, std::uint64_t flags, std::u16string text = {}) {
    InputEvent event;
    event.type = type;
    event.keyCode = code;
    event.flags = flags;
    event.text = std::move(text);
    return event;
}

// The test expects phase 1 for a gesture's beginning, 2 for its movement and 4 for its end.
InputEvent scroll(std::int32_t dy, std::int64_t phase) {
    InputEvent event;
    event.type = Type::scrollWheel;
    event.wheel1 = dy;
    event.scrollPhase = phase;
    return event;
}

TEST_F(HostInputTest, ClicksKeysMotionAndScrollingReachTheDesktopAsTheirEvents) {
    // Clicks: a left click in the middle, a right click at a quarter.
    for (const auto& [kind, x] : std::vector<std::pair<std::string, double>>{
             {"down", 0.5}, {"up", 0.5}, {"rightdown", 0.25}, {"rightup", 0.25}})
        ASSERT_TRUE(phone.send(ChannelMessage::Pointer{kind, x, x}));
    // Four is a minimum to wait for; the comparison of the whole list also fails on an extra
    // event.
    auto events = postedAtLeast(4);
    EXPECT_EQ(events, (std::vector<InputEvent>{
                          mouse(Type::leftMouseDown, at(0.5, 0.5), 1),
                          mouse(Type::leftMouseUp, at(0.5, 0.5), 1),
                          mouse(Type::rightMouseDown, at(0.25, 0.25), {}),
                          mouse(Type::rightMouseUp, at(0.25, 0.25), {}),
                      }))
        << describe(events);
    EXPECT_EQ(sim.pointer(), at(0.25, 0.25));
    EXPECT_TRUE(host.waitForLine("host: pointer ← rightup")) << host.log();

    // Shift, A as hardware keys; no repeat may slip in between a down and its up.
    sim.noKeyRepeat();
    sim.clearPosted();
    // These are USB HID usages. The events below carry macOS virtual key codes instead: 225
    // becomes 56 and 4 becomes 0.
    constexpr std::int64_t leftShift = 225, letterA = 4;
    for (const auto& [usage, down] : std::vector<std::pair<std::int64_t, bool>>{
             {leftShift, true}, {letterA, true}, {letterA, false}, {leftShift, false}})
        ASSERT_TRUE(phone.send(ChannelMessage::PhysicalKey{usage, down}));
    events = postedAtLeast(4);
    constexpr std::uint64_t shift = 0x20000;
    ASSERT_EQ(events.size(), 4u) << describe(events);
    // The first event's flags serve as the reference for the next two, which must match them;
    // their exact value is left open and only the Shift bit is checked below.
    EXPECT_EQ(events[0], key(Type::flagsChanged, 56, events[0].flags)) << describe(events);
    EXPECT_EQ(events[1], key(Type::keyDown, 0, events[0].flags)) << describe(events);
    EXPECT_EQ(events[2], key(Type::keyUp, 0, events[0].flags)) << describe(events);
    EXPECT_EQ(events[3], key(Type::flagsChanged, 56, 0)) << describe(events);
    EXPECT_EQ(events[0].flags & shift, shift) << describe(events);

    // Typed text: one down and up per character, carrying it; never in the log.
    sim.clearPosted();
    ASSERT_TRUE(phone.send(ChannelMessage::Key{"h\u00e9llo", std::nullopt, {}}));
    // Five characters, a down and an up for each, make ten events.
    events = postedAtLeast(10);
    std::vector<InputEvent> typed;
    for (const auto* character : {u"h", u"\u00e9", u"l", u"l", u"o"}) {
        typed.push_back(key(Type::keyDown, 0, 0, character));
        typed.push_back(key(Type::keyUp, 0, 0, character));
    }
    EXPECT_EQ(events, typed) << describe(events);

    // Pointer motion on the motion channel, which keeps no order: an older position that comes
    // late moves nothing.
    sim.clearPosted();
    ASSERT_TRUE(phone.send(ChannelMessage::PointerMotion{2, 0.75, 0.5}, "motion"));
    // Number 2 must have taken effect before number 1 is sent, or number 1 would not be late.
    events = postedAtLeast(1);
    ASSERT_TRUE(phone.send(ChannelMessage::PointerMotion{1, 0.25, 0.5}, "motion"));
    ASSERT_TRUE(phone.send(ChannelMessage::PointerMotion{3, 0.5, 0.75}, "motion"));
    events = postedAtLeast(2);
    EXPECT_EQ(events, (std::vector<InputEvent>{mouse(Type::mouseMoved, at(0.75, 0.5), {}),
                                               mouse(Type::mouseMoved, at(0.5, 0.75), {})}))
        << describe(events);

    // A trackpad gesture: its beginning, a running total of a tenth of the display's height,
    // and its end with no fling: no coast follows.
    sim.clearPosted();
    ASSERT_TRUE(phone.send(ScrollPhase{1, ScrollPhase::Phase::began, 0, 0, 0, 0}));
    // The motion channel keeps no order with the rest, so each step is seen on the desktop before
    // the next is sent.
    postedAtLeast(1);
    ASSERT_TRUE(phone.send(ChannelMessage::ScrollMotion{1, 1, 0, 0.1}, "motion"));
    postedAtLeast(2);
    ASSERT_TRUE(phone.send(ScrollPhase{1, ScrollPhase::Phase::ended, 0, 0.2, 0, 0}));
    events = postedAtLeast(4);
    // Totals are rounded first and subtracted after, so rounding errors don't add up: at a height
    // of 804 the totals are 80 and 161, and the steps 80 and 81.
    const auto tenth = static_cast<std::int32_t>(std::lround(display.size.height * 0.1));
    const auto fifth = static_cast<std::int32_t>(std::lround(display.size.height * 0.2));
    EXPECT_EQ(events, (std::vector<InputEvent>{scroll(0, 1), scroll(tenth, 2),
                                               scroll(fifth - tenth, 2), scroll(0, 4)}))
        << describe(events);
    // The condition is never true, so this waits the full 0.3 s, time in which a coast would add a
    // fifth event.
    until([] { return false; }, 0.3);
    EXPECT_EQ(sim.posted().value_or(std::vector<InputEvent>{}).size(), 4u);

    const auto log = host.log();
    EXPECT_EQ(log.find("h\u00e9llo"), std::string::npos) << log;
}

} // namespace
} // namespace orvanta
