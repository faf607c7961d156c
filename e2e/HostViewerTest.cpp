#include "e2e/SimSession.h"
#include "tools/testdevice/ViewerScript.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvanta {
namespace {

using e2e::describe;
using Type = InputEvent::Type;
using Mouse = WindowPointer::Event;
using Phase = WindowScroll::Phase;
using testdevice::ViewerScript;

// The device app on another Mac: its viewer window shows the host's picture and its mouse,
// keys and trackpad act on the host.
class HostViewerTest : public e2e::SimSessionTest {
protected:
    ViewerScript viewer() {
        return ViewerScript(display.size, Rect{{0, 0}, {1000, 800}},
                            [this](const ChannelMessage& message, const std::string& label) {
                                return phone.send(message, label);
                            });
    }

    std::vector<std::string> pointerLines() {
        std::vector<std::string> found;
        for (const auto& line : host.lines())
            if (line.rfind("host: pointer ← ", 0) == 0)
                found.push_back(line);
        return found;
    }

    // The types and key codes of the key events among `events`.
    static std::vector<std::pair<Type, std::uint16_t>> keys(const std::vector<InputEvent>& events) {
        std::vector<std::pair<Type, std::uint16_t>> found;
        for (const auto& event : events)
            if (event.type == Type::keyDown || event.type == Type::keyUp ||
                event.type == Type::flagsChanged)
                found.emplace_back(event.type, event.keyCode);
        return found;
    }
};

TEST_F(HostViewerTest, MouseClicksBecomeTheHostsPresses) {
    auto window = viewer();
    const auto& picture = window.picture();
    const Point middle{picture.minX() + picture.size.width / 2,
                       picture.minY() + picture.size.height / 2};
    // A left click, a right click, and a left release while only the right press is held.
    for (const auto event :
         {Mouse::leftDown, Mouse::leftUp, Mouse::rightDown, Mouse::leftUp, Mouse::rightUp})
        window.mouse(event, middle);
    const auto events = postedAtLeast(4);
    ASSERT_EQ(events.size(), 4u) << describe(events);
    const std::vector<Type> types{Type::leftMouseDown, Type::leftMouseUp, Type::rightMouseDown,
                                  Type::rightMouseUp};
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(events[i].type, types[i]) << describe(events);
        EXPECT_EQ(events[i].location, at(0.5, 0.5)) << describe(events);
    }
    // The log reaches its file a little after the events reach the desktop.
    EXPECT_TRUE(until([&] { return host.waitForLine("host: pointer ← rightup", 0); }))
        << host.log();
    EXPECT_EQ(pointerLines(),
              (std::vector<std::string>{"host: pointer ← down", "host: pointer ← up",
                                        "host: pointer ← rightdown", "host: pointer ← rightup"}))
        << host.log();
}

TEST_F(HostViewerTest, KeysAndTrackpadGesturesActOnTheHost) {
    auto window = viewer();
    sim.noKeyRepeat();
    sim.clearPosted();
    constexpr std::uint64_t leftShift = 0x20002;
    window.key({WindowKeyboard::Kind::flagsChanged, 56, leftShift, false, std::nullopt});
    window.key({WindowKeyboard::Kind::down, 0, leftShift, false, "A"});
    window.key({WindowKeyboard::Kind::up, 0, leftShift, false, "A"});
    window.key({WindowKeyboard::Kind::flagsChanged, 56, 0, false, std::nullopt});
    auto events = postedAtLeast(4);
    using Key = std::pair<Type, std::uint16_t>;
    EXPECT_EQ(keys(events), (std::vector<Key>{{Type::flagsChanged, 56},
                                              {Type::keyDown, 0},
                                              {Type::keyUp, 0},
                                              {Type::flagsChanged, 56}}))
        << describe(events);

    // A slow trackpad gesture: two changes, then the end long after them (no fling). Each
    // step is waited for, as the totals travel on a channel of their own.
    sim.clearPosted();
    const double start = 100;
    window.scroll({Phase::began, false, {0, 0}, true, start});
    postedAtLeast(1);
    window.scroll({Phase::changed, false, {0, 10}, true, start + 0.01});
    postedAtLeast(2);
    window.scroll({Phase::changed, false, {0, 10}, true, start + 0.02});
    postedAtLeast(3);
    window.scroll({Phase::ended, false, {0, 0}, true, start + 0.5});
    events = postedAtLeast(4);
    ASSERT_EQ(events.size(), 4u) << describe(events);
    const double scale = display.size.height / window.picture().size.height;
    const auto first = static_cast<std::int32_t>(std::lround(10 * scale));
    const auto both = static_cast<std::int32_t>(std::lround(20 * scale));
    const std::vector<std::pair<std::int32_t, std::int64_t>> expected{
        {0, 1}, {first, 2}, {both - first, 2}, {0, 4}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].type, Type::scrollWheel) << describe(events);
        EXPECT_EQ(std::pair(events[i].wheel1, events[i].scrollPhase), expected[i])
            << describe(events);
    }
    EXPECT_EQ(window.gestures(), 1);

    // With Option held, a two-finger swipe to the left is the next Space: Option lets go, then
    // Control with the right arrow.
    sim.clearPosted();
    window.key({WindowKeyboard::Kind::flagsChanged, 58, 0x80020, false, std::nullopt});
    postedAtLeast(1);
    window.scroll({Phase::began, false, {-30, 0}, true, start + 1}, true);
    window.scroll({Phase::changed, false, {-15, 0}, true, start + 1.01}, true);
    events = postedAtLeast(6);
    EXPECT_EQ(keys(events), (std::vector<Key>{{Type::flagsChanged, 58},
                                              {Type::flagsChanged, 58},
                                              {Type::flagsChanged, 59},
                                              {Type::keyDown, 124},
                                              {Type::keyUp, 124},
                                              {Type::flagsChanged, 59}}))
        << describe(events);
    EXPECT_EQ(window.gestures(), 1) << "a swipe is no scroll";
}

} // namespace
} // namespace orvanta
