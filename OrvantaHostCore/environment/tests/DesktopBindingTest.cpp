/*
 * Checks that bindSim joins the host environment to a simulated desktop, by acting on one side and
 * looking at the other. Time is the fake scheduler's and moves only by advance, so no test really
 * waits. The fixture's tests send input to the simulation; the last one gives bindSim a recording
 * sink to stand for a real desktop's input.
 */
#include "OrvantaHostCore/environment/DesktopBinding.h"

#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

class DesktopBindingTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so both the environment and the desktop exist when
    // they are bound.
    DesktopBindingTest() { bindSim(fake.environment, sim); }

    test::FakeEnvironment fake;
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
};

TEST_F(DesktopBindingTest, TheLockScreenIsTheSimulatedOneOnVirtualTime) {
    auto& lock = fake.environment.lockScreen;
    sim->scriptLock(0.5);
    EXPECT_FALSE(lock.isLocked());
    lock.lock();
    // 0.4 falls short of the scripted 0.5 seconds; the next 0.1 reaches it exactly, so the lock
    // must come on time and not a step later.
    fake.scheduler->advance(0.4);
    EXPECT_FALSE(lock.isLocked());
    fake.scheduler->advance(0.1);
    EXPECT_TRUE(lock.isLocked());

    sim->setAsleep(1, true);
    lock.wake();
    EXPECT_FALSE(sim->display(1)->asleep);

    lock.click({3, 4});
    const auto posted = sim->posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].type, InputEvent::Type::leftMouseDown);
    EXPECT_EQ(posted[1].type, InputEvent::Type::leftMouseUp);
}

TEST_F(DesktopBindingTest, ThePointerPostsIntoTheDesktopAndMovesItsCursor) {
    auto& input = fake.environment.input;
    const Rect display{{1920, 0}, {1180, 820}};
    // Both buttons are down when the move comes, and the drag is expected to be the right one's. A
    // fraction of 1e300 is held to the display's right edge: x is 1920 + 1180 = 3100, y is 0.5 *
    // 820 = 410.
    input.pointer("rightdown", 0.5, 0.5, display, 0);
    input.pointer("down", 0.5, 0.5, display, 0);
    input.pointer("move", 1e300, 0.5, display, 0);
    const auto posted = sim->posted();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[2].type, InputEvent::Type::rightMouseDragged);
    EXPECT_EQ(posted[2].location, (Point{1920 + 1180, 410}));
    EXPECT_EQ(input.pointerLocation(), (Point{1920 + 1180, 410}));
}

TEST_F(DesktopBindingTest, TheSpaceKeysSettingComesFromTheDesktop) {
    // A key that was not set reads as "default", which is kept apart from "off".
    EXPECT_EQ(fake.environment.input.spaceKeysSetting(), "79 default, 81 default");
    sim->setHotKey("79", true);
    EXPECT_EQ(fake.environment.input.spaceKeysSetting(), "79 on, 81 default");
    sim->setHotKey("81", false);
    EXPECT_EQ(fake.environment.input.spaceKeysSetting(), "79 on, 81 off");
}

TEST_F(DesktopBindingTest, TheAppsAreTheDesktops) {
    sim->putApp(SimApp{.pid = 501, .name = "Mail"});
    sim->putWindow(SimWindow{.number = 40, .pid = 501, .bounds = {{0, 0}, {10, 10}}});
    sim->setFront(501);
    ASSERT_EQ(fake.environment.listApps().size(), 1u);
    EXPECT_EQ(fake.environment.frontApp(), 501);
    EXPECT_TRUE(fake.environment.appHasWindows(501));
    // The front app is cleared first, so that 501 in front at the end is activateApp's work and
    // not left from setFront above.
    sim->setFront(std::nullopt);
    fake.environment.activateApp(501);
    fake.scheduler->advance(sim->scene().activationDelay);
    EXPECT_EQ(sim->frontmostApp(), 501);
}

// A real desktop's input, recorded.
class RecordingSink : public EventSink {
public:
    void post(const InputEvent& event) override { posted.push_back(event); }
    void releaseEverything() override {}
    void releaseKeys() override {}
    // Nothing is queued here, so it settles at once; a caller waiting for the callback would
    // otherwise never go on.
    void dropQueued(std::function<void()> settled) override { settled(); }
    std::optional<Point> pointerLocation() const override { return Point{}; }
    std::uint64_t modifierFlags() const override { return 0; }
    double doubleClickInterval() const override { return 0.4; }
    std::optional<KeyRepeat> keyRepeat() const override { return std::nullopt; }
    std::optional<CursorImage> cursorImage() const override { return std::nullopt; }

    std::vector<InputEvent> posted;
};

TEST(DesktopBindingOnARealDesktop, NothingMeantForTheLockScreenReachesTheFocusedWindow) {
    test::FakeEnvironment fake;
    const auto sim = SimDesktop::make();
    const auto sink = std::make_shared<RecordingSink>();
    bindSim(fake.environment, sim, nullptr, sink);
    auto& lock = fake.environment.lockScreen;
    lock.lock();
    fake.scheduler->advance(1);
    // The refusals below prove something only while the screen is locked, so the test ends here if
    // it isn't.
    ASSERT_TRUE(lock.isLocked());

    Log::Capture log;
    EXPECT_TRUE(lock.tree().elements.empty());
    EXPECT_FALSE(lock.passwordFieldReady());
    lock.click({3, 4});
    lock.leftArrow();
    EXPECT_FALSE(lock.type(SecretText(std::string("secret"))));
    // Both lists must stay empty: a click, arrow or password passed on to the sink would land in
    // whatever window has the focus.
    EXPECT_TRUE(sink->posted.empty());
    EXPECT_TRUE(sim->posted().empty());
    EXPECT_TRUE(log.contains("typing into the lock screen is not offered on this desktop"));

    // The device's own input goes to the real desktop.
    fake.environment.input.pointer("down", 0.5, 0.5, Rect{{0, 0}, {100, 100}}, 0);
    ASSERT_EQ(sink->posted.size(), 1u);
    EXPECT_EQ(sink->posted[0].type, InputEvent::Type::leftMouseDown);
    EXPECT_TRUE(sim->posted().empty());
}

} // namespace
} // namespace orvanta
