/*
 * Checks how InputPoster turns pointer, key and scroll calls into the events a simulated desktop
 * records. The poster remembers held buttons, held keys and recent clicks, so the order of calls
 * within a test matters. One manual scheduler serves as both clock and timer: advancing it moves
 * click timing and key repeats together. take() empties the record between steps, and captured log
 * lines show what was reported.
 */
#include "OrvantaHostCore/input/InputPoster.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Type = InputEvent::Type;

class InputPosterTest : public ::testing::Test {
protected:
    InputPosterTest() {
        sim->setDoubleClickInterval(0.5);
        sim->setKeyRepeat(KeyRepeat{0.25, 0.03});
        poster = InputPoster::make(sim, scheduler->clock(), scheduler);
    }

    std::vector<InputEvent> take() {
        auto events = sim->posted();
        sim->clearPosted();
        return events;
    }

    static InputEvent key(Type type, std::uint16_t code, std::uint64_t flags,
                          std::u16string text = {}, std::optional<Pid> target = {}) {
        InputEvent event;
        event.type = type;
        event.keyCode = code;
        event.flags = flags;
        event.text = std::move(text);
        event.target = target;
        return event;
    }

    // A key event of typed keys, or the flags said again after them: no physical key's change.
    static InputEvent typed(Type type, std::uint16_t code, std::uint64_t flags,
                            std::u16string text = {}) {
        auto event = key(type, code, flags, std::move(text));
        event.typed = true;
        return event;
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    std::shared_ptr<InputPoster> poster;
    Log::Capture log;
};

// Off the origin, so a forgotten offset shows: the fractions 0.5 and 0.25 land on 100 + 800 and 50
// + 250, the point 900, 300.
const Rect display{{100, 50}, {1600, 1000}};

TEST_F(InputPosterTest, PointerKindsFollowTheHeldButtons) {
    struct Case {
        const char* kind;
        Type type;
        std::optional<std::int64_t> clickState;
    };
    // One running sequence: each row acts on the buttons left held by the rows before it. A left
    // drag or release carries the click count of its press, while right-button events have none.
    const Case cases[] = {
        {"move", Type::mouseMoved, std::nullopt},
        {"down", Type::leftMouseDown, 1},
        {"move", Type::leftMouseDragged, 1},
        {"rightdown", Type::rightMouseDown, std::nullopt},
        // The right button wins a drag while both are held.
        {"move", Type::rightMouseDragged, std::nullopt},
        {"rightup", Type::rightMouseUp, std::nullopt},
        {"up", Type::leftMouseUp, 1},
        {"move", Type::mouseMoved, std::nullopt},
        // A release the host never pressed still goes out.
        {"up", Type::leftMouseUp, 1},
    };
    for (const auto& c : cases) {
        poster->pointer(c.kind, 0.5, 0.25, display, 0);
        const auto events = take();
        ASSERT_EQ(events.size(), 1u) << c.kind;
        EXPECT_EQ(events[0].type, c.type) << c.kind;
        EXPECT_EQ(events[0].clickState, c.clickState) << c.kind;
        EXPECT_EQ(events[0].location, (Point{900, 300}));
    }
    EXPECT_EQ(sim->pointerLocation(), (Point{900, 300}));
}

TEST_F(InputPosterTest, ThePointIsTheWholePointTheFractionReachesWithinTheRectangle) {
    // 0.9999999 of 1600 is 1599.99984, cut down to 1599, so x is 1699 and not 1700. Fractions
    // outside 0 to 1 are held to the edges: a y of 7 becomes 50 + 1000.
    const std::pair<Point, Point> cases[] = {
        {{1599.0 / 1600, 0.5}, {1699, 550}},
        {{0.9999999, 0}, {1699, 50}},
        {{-3, 7}, {100, 1050}},
        {{1e300, -1e300}, {1700, 50}},
    };
    for (const auto& [fraction, point] : cases) {
        poster->pointer("move", fraction.x, fraction.y, display, 8);
        const auto events = take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].location, point);
        EXPECT_EQ(events[0].verticalDelta, 8);
    }
    // A coordinate that isn't finite drops the whole call; the press isn't remembered either, so
    // no release is owed for it.
    poster->pointer("down", std::nan(""), 0.5, display, 0);
    poster->pointer("move", 0.5, INFINITY, display, 0);
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(poster->leftButtonHeld);
}

TEST_F(InputPosterTest, QuickPressesCountClicksUnlessShiftIsHeld) {
    poster->pointer("down", 0.5, 0.5, display, 0);
    poster->pointer("up", 0.5, 0.5, display, 0);
    scheduler->advance(0.3);
    poster->pointer("down", 0.5, 0.5, display, 0);
    poster->pointer("up", 0.5, 0.5, display, 0);
    auto events = take();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].clickState, 2);
    EXPECT_EQ(events[3].clickState, 2);

    poster->physicalKey(225, true);
    take();
    // Soon enough after the last press to count as a third click, but with Shift (usage 225) held
    // the count is 1 again.
    scheduler->advance(0.1);
    poster->pointer("down", 0.5, 0.5, display, 0);
    events = take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].clickState, 1);
    EXPECT_EQ(events[0].flags, 0x20000u);
}

TEST_F(InputPosterTest, ModifiersTheMacHoldsAloneAreReleasedBeforeAClickOnce) {
    // Command and Caps Lock. The log line below names 1048576, which is 0x100000 alone: Caps Lock
    // isn't treated as a held key to release.
    sim->setModifierFlags(0x100000 | 0x10000);
    poster->pointer("move", 0.5, 0.5, display, 0);
    EXPECT_EQ(take().size(), 1u);
    poster->pointer("down", 0.5, 0.5, display, 0);
    poster->pointer("up", 0.5, 0.5, display, 0);
    const auto events = take();
    // The modifiers' release, the press and the button's release: the up doesn't let go of the
    // modifiers a second time, and the move before it released nothing.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], typed(Type::flagsChanged, 59, 0));
    EXPECT_EQ(events[1].type, Type::leftMouseDown);
    EXPECT_EQ(log.count("host: modifiers left held (flags 1048576) that the device isn't "
                        "holding — releasing them"),
              1u);
}

TEST_F(InputPosterTest, PhysicalKeysPostTheirTranslation) {
    // Usage 224 is left Control, which posts as a change of flags; usage 4 is the letter A, key
    // code 0. The letter's release still carries 0x40000 because Control is let go last.
    poster->physicalKey(224, true);
    poster->physicalKey(4, true);
    poster->physicalKey(4, false);
    poster->physicalKey(224, false);
    EXPECT_EQ(take(), (std::vector<InputEvent>{
                          key(Type::flagsChanged, 59, 0x40000),
                          key(Type::keyDown, 0, 0x40000),
                          key(Type::keyUp, 0, 0x40000),
                          key(Type::flagsChanged, 59, 0),
                      }));
    // A usage with no key here, even one whose low bits read as a letter.
    poster->physicalKey(83, true);
    poster->physicalKey(83, false);
    // This is 2^32 + 4: cut to 32 bits it would be usage 4 and type an A.
    poster->physicalKey(4294967300, true);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(log.count("host: HID usage 83 has no key here — nothing posted"), 1u);
    EXPECT_EQ(log.count("host: HID usage 4294967300 has no key here — nothing posted"), 1u);
}

TEST_F(InputPosterTest, AHeldKeyRepeatsAtTheSystemsPaceAndTellsOfIt) {
    poster->physicalKey(4, true);
    scheduler->advance(1.2);
    poster->physicalKey(4, false);
    const auto events = take();
    // The press, 32 repeats and the release. The first repeat comes at 0.25 s, and 31 more fit
    // into the remaining 0.95 s at 0.03 s each.
    ASSERT_EQ(events.size(), 34u);
    for (std::size_t i = 1; i < 33; ++i) {
        EXPECT_EQ(events[i].type, Type::keyDown);
        EXPECT_TRUE(events[i].autoRepeat);
    }
    EXPECT_EQ(events.back().type, Type::keyUp);
    EXPECT_TRUE(log.contains("host: key held 1200 ms, 32 repeats (delay 0.25 s)"));
    scheduler->advance(1);
    EXPECT_TRUE(take().empty());

    log.clear();
    poster->physicalKey(5, true);
    scheduler->advance(0.3);
    poster->physicalKey(5, false);
    EXPECT_EQ(take().size(), 4u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(InputPosterTest, NoRepeatWithoutASensibleInterval) {
    for (const auto interval : {0.0, -0.03, double(NAN), double(INFINITY)}) {
        sim->setKeyRepeat(KeyRepeat{0.25, interval});
        poster->physicalKey(4, true);
        scheduler->advance(2);
        poster->physicalKey(4, false);
        EXPECT_EQ(take().size(), 2u) << interval;
    }
    // No setting at all means no repeat; the key stays down, so the press is the single event and
    // nothing is left scheduled.
    sim->setKeyRepeat(std::nullopt);
    poster->physicalKey(4, true);
    scheduler->advance(2);
    EXPECT_EQ(take().size(), 1u);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(InputPosterTest, RepeatsStopAfterThirtySeconds) {
    sim->setKeyRepeat(KeyRepeat{0.5, 0.25});
    poster->physicalKey(4, true);
    scheduler->advance(60);
    // 120 repeats are thirty seconds' worth at 0.25 s, on top of the press. The key is still down
    // after 60 s.
    EXPECT_EQ(take().size(), 1u + 120u);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(InputPosterTest, ReleasingAllStopsTheRepeatBeforeTheRelease) {
    poster->physicalKey(224, true);
    poster->physicalKey(26, true); // key code 13
    poster->physicalKey(4, true);  // key code 0
    poster->pointer("down", 0.5, 0.5, display, 0);
    take();
    poster->releaseAllInput();
    // Long past the repeat delay, so the count of four shows that no repeat came after the
    // release.
    scheduler->advance(2);
    const auto events = take();
    ASSERT_EQ(events.size(), 4u);
    // The keys go up while Control's flag is still set, as it was when they went down; the flags
    // are cleared after them, and the mouse button comes last.
    EXPECT_EQ(events[0], key(Type::keyUp, 0, 0x40000));
    EXPECT_EQ(events[1], key(Type::keyUp, 13, 0x40000));
    EXPECT_EQ(events[2], key(Type::flagsChanged, 56, 0));
    EXPECT_EQ(events[3].type, Type::leftMouseUp);
    EXPECT_EQ(events[3].location, (Point{900, 550}));
    EXPECT_FALSE(poster->leftButtonHeld);
}

TEST_F(InputPosterTest, TextIsTypedOneCharacterAtATime) {
    poster->postKey("h\u00e9", std::nullopt, {});
    // Text wins over the named key, so no return is posted, and hyper, being no known modifier,
    // adds no flag.
    poster->postKey("\U0001F44D\U0001F3FD", "return", {"cmd", "hyper"});
    const auto thumbs = u"\U0001F44D\U0001F3FD";
    EXPECT_EQ(take(), (std::vector<InputEvent>{
                          typed(Type::keyDown, 0, 0, u"h"),
                          typed(Type::keyUp, 0, 0, u"h"),
                          typed(Type::keyDown, 0, 0, u"\u00e9"),
                          typed(Type::keyUp, 0, 0, u"\u00e9"),
                          typed(Type::keyDown, 0, 0x100000, thumbs),
                          typed(Type::keyUp, 0, 0x100000, thumbs),
                          typed(Type::flagsChanged, 59, 0),
                      }));
    // One character of four UTF-16 units, which must travel in a single event: typed unit by unit
    // it would fall apart.
    EXPECT_EQ(std::u16string(thumbs).size(), 4u);
}

TEST_F(InputPosterTest, NamedKeysCarryTheirOwnFlagsAndPutTheModifiersBack) {
    // Names match whatever their case. 0xA40000 is Control's 0x40000 plus 0xA00000, the flags the
    // arrow key brings itself.
    poster->postKey(std::nullopt, "Left", {"ctrl"});
    EXPECT_EQ(take(), (std::vector<InputEvent>{
                          typed(Type::keyDown, 123, 0xA40000),
                          typed(Type::keyUp, 123, 0xA40000),
                          typed(Type::flagsChanged, 59, 0),
                      }));
    poster->postKey("", "tab", {});
    EXPECT_EQ(take(),
              (std::vector<InputEvent>{typed(Type::keyDown, 48, 0), typed(Type::keyUp, 48, 0)}));

    poster->postKey(std::nullopt, "a", {});
    // The line break and the control character come out as spaces, which keeps the message on one
    // log line.
    poster->postKey(std::nullopt, "f\nOO\x01", {});
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(log.contains("host: no key named a — nothing posted"));
    EXPECT_TRUE(log.contains("host: no key named f OO  — nothing posted"));
}

TEST_F(InputPosterTest, KeysForAProcessReachItAlone) {
    poster->postKey("pw", std::nullopt, {}, Pid{77});
    poster->postKey(std::nullopt, "return", {}, Pid{77});
    for (const auto& event : take())
        EXPECT_EQ(event.target, Pid{77});
}

TEST_F(InputPosterTest, ScrollStepsAreContinuousWheelEvents) {
    sim->setModifierFlags(0x80000);
    poster->postScroll({0, 0, ScrollEvent::Phase::began, ScrollEvent::Momentum::none});
    poster->postScroll({3, -80, ScrollEvent::Phase::changed, ScrollEvent::Momentum::none});
    poster->postScroll({0, -3, ScrollEvent::Phase::none, ScrollEvent::Momentum::continuing});
    const auto events = take();
    ASSERT_EQ(events.size(), 4u);
    // Option, held on the Mac alone, is let go before the first step, as for a click, and not
    // again for the next two.
    EXPECT_EQ(events[0].type, Type::flagsChanged);
    EXPECT_EQ(events[1].type, Type::scrollWheel);
    EXPECT_EQ(events[1].scrollPhase, 1);
    // wheel1 is the vertical step and wheel2 the horizontal one, the reverse of their order in the
    // ScrollEvent.
    EXPECT_EQ(events[2].wheel1, -80);
    EXPECT_EQ(events[2].wheel2, 3);
    EXPECT_EQ(events[2].scrollPhase, 2);
    EXPECT_EQ(events[3].scrollPhase, 0);
    EXPECT_EQ(events[3].momentumPhase, 2);
}

} // namespace
} // namespace orvanta
