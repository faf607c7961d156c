/*
 * Drives the screens closures of a host environment against a simulated desktop on virtual time.
 * bindSim connects the two; a test then scripts how the desktop behaves, starts a task, moves the
 * clock and looks at the answer, the desktop and the log. Results come through callbacks that
 * write into the fixture or into locals, so nothing can be read until the clock has been moved far
 * enough.
 */
#include "OrvantaHostCore/environment/DesktopBinding.h"

#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"
#include "virtual-display/VirtualDisplay.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// The screens closures bound to a simulated desktop, on virtual time.
class LiveScreensTest : public ::testing::Test {
protected:
    // The environment and the desktop are members, so both exist by the time this body binds them.
    LiveScreensTest() { bindSim(fake.environment, sim); }

    HostEnvironment::Screens& screens() { return fake.environment.screens; }
    void advance(double seconds) { fake.scheduler->advance(seconds); }

    // Creates the virtual display; the id lands in `made` when the wait ends.
    QCoro::Task<void> create(Size points) {
        return screens().createVirtual(points).then([this](std::optional<DisplayID> id) {
            made = id;
            done = true;
        });
    }
    // A tenth of a second of virtual time is enough for a display with the default script. `done`
    // is cleared so that a later create in the same test starts afresh, and a failed creation
    // comes back as 0.
    DisplayID createReady(Size points) {
        auto task = create(points);
        advance(0.1);
        EXPECT_TRUE(done);
        done = false;
        return made.value_or(0);
    }

    test::FakeEnvironment fake;
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    Log::Capture log;
    // Empty both before the answer and after a failure; `done` tells the two apart.
    std::optional<DisplayID> made;
    bool done = false;
};

TEST_F(LiveScreensTest, MakesTheVirtualDisplayInTheDevicesShape) {
    const DisplayID id = createReady({1180, 820});
    EXPECT_TRUE(log.contains("host: virtual display 1180×820 pt @2x sized to client, ready: true, "
                             "identity 4F560002 (D7)"));
    const auto made = sim->virtualDisplays();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].id, id);
    EXPECT_EQ(made[0].descriptor->serialNum, 0x4F560002u);
    EXPECT_EQ(made[0].descriptor->maxPixelsWide, 3400u);
    EXPECT_EQ(made[0].bounds.size, (Size{1180, 820}));
    // Two pixels to the point: 1180 × 2 = 2360.
    EXPECT_EQ(made[0].pixelWidth, 2360u);

    EXPECT_TRUE(screens().isOnline(id));
    EXPECT_TRUE(screens().monitorOnline(id));
    EXPECT_TRUE(screens().ownDisplayOnline());
    // The new display sits at the right edge of the main one, which is 1920 wide, and the main
    // display stays main.
    EXPECT_EQ(screens().bounds(id), (Rect{{1920, 0}, {1180, 820}}));
    EXPECT_EQ(screens().mainDisplay(), 1u);

    screens().destroyVirtual();
    // No virtual time passes between the removal and the checks.
    advance(0);
    EXPECT_FALSE(screens().isOnline(id));
    EXPECT_FALSE(screens().ownDisplayOnline());
}

// The bump is stored in the settings and only read when the next display is made, so it must come
// before the creation. The log writes the serial in hexadecimal: 42 is 2A.
TEST_F(LiveScreensTest, AFreshIdentityIsTheNextSerialNumber) {
    fake.environment.settings->setInteger("virtualDisplaySerial", 41);
    screens().freshIdentity();
    EXPECT_EQ(fake.environment.settings->integer("virtualDisplaySerial"), 42);
    createReady({800, 600});
    EXPECT_TRUE(log.contains("ready: true, identity 2A (D7)"));
    EXPECT_EQ(sim->virtualDisplays()[0].descriptor->serialNum, 42u);
}

// The steps bracket the limit: nothing at 2.9 s, an answer by 3.1 s. The display is still handed
// over, and only the log tells that it wasn't ready.
TEST_F(LiveScreensTest, ADisplayWithoutAModeIsGivenAfterThreeSeconds) {
    SimVirtualScript script;
    script.modeAfter = std::nullopt;
    sim->scriptVirtualDisplays(script);
    auto task = create({1180, 820});
    advance(2.9);
    EXPECT_FALSE(done);
    advance(0.2);
    ASSERT_TRUE(done);
    EXPECT_TRUE(made);
    EXPECT_TRUE(log.contains("host: virtual display 1180×820 pt @2x sized to client, ready: false, "
                             "identity 4F560002 (D7)"));
}

TEST_F(LiveScreensTest, ADisplayThatCannotBeMadeIsNone) {
    const std::pair<SimVirtualScript, const char*> cases[] = {
        {SimVirtualScript{.refuseMake = true}, "CGVirtualDisplay init returned nil"},
        {SimVirtualScript{.refuseSettings = true}, "applySettings: returned NO"},
        {SimVirtualScript{.present = false}, "private CGVirtualDisplay API not present on this OS"},
    };
    for (const auto& [script, reason] : cases) {
        sim->scriptVirtualDisplays(script);
        // A leftover id, so that the check below proves the failure wrote an empty answer over it.
        made = 99;
        auto task = create({1180, 820});
        advance(0);
        EXPECT_TRUE(done);
        EXPECT_FALSE(made);
        EXPECT_TRUE(log.contains(std::string("host: virtual display FAILED: ") + reason +
                                 " — streaming the physical display"));
        // A failed attempt must leave no display behind, also when the refusal concerns its
        // settings.
        EXPECT_TRUE(sim->virtualDisplays().empty()) << reason;
    }
}

TEST_F(LiveScreensTest, ReModesInPlaceOrSaysToRebuild) {
    const DisplayID id = createReady({1180, 820});
    std::optional<bool> reshaped;
    // Clears the last answer before each attempt, so an empty value means that this attempt is
    // still running. The callback refers to the local above, which has to outlive the task.
    const auto resize = [&](Size points) {
        reshaped.reset();
        return screens().resizeVirtual(id, points).then([&](bool ok) { reshaped = ok; });
    };

    // The new mode comes after 0.35 s, between the checks at 0.3 s and 0.4 s.
    sim->scriptVirtualDisplays(SimVirtualScript{.remodeAfter = 0.35});
    auto turned = resize({820, 1180});
    advance(0.3);
    EXPECT_FALSE(reshaped);
    advance(0.1);
    EXPECT_EQ(reshaped, true);
    EXPECT_TRUE(log.contains("host: virtual display reshaped in place to 820×1180 pt: true after "
                             "0.35 s"));

    // Twice its size does not fit the largest the display was made for.
    auto tooLarge = resize({1800, 1000});
    // At two pixels to the point, 1800 points need 3600 pixels, over the 3400 a display of this
    // shape is made with. The answer is there without moving the clock.
    EXPECT_EQ(reshaped, false);
    EXPECT_TRUE(log.contains("host: can't reshape the virtual display to 1800×1000 pt in place — "
                             "rebuilding it"));

    // This size would fit, but its mode never comes, so the wait runs to its limit of 1.5 s,
    // between the checks at 1.45 s and 1.55 s.
    sim->scriptVirtualDisplays(SimVirtualScript{.remodeAfter = std::nullopt});
    auto never = resize({1000, 700});
    advance(1.45);
    EXPECT_FALSE(reshaped);
    advance(0.1);
    EXPECT_EQ(reshaped, false);
    EXPECT_TRUE(log.contains("host: virtual display reshaped in place to 1000×700 pt: false after "
                             "1.50 s"));
}

TEST_F(LiveScreensTest, WaitsForAMonitorToBeOnlineAwakeAndSettled) {
    auto second = sim->displays().front();
    second.id = 2;
    second.main = false;
    second.bounds.origin.x = 1920;
    struct Case {
        const char* name;
        std::function<void()> before;
        // Changes at a time, in order.
        std::vector<std::pair<double, std::function<void()>>> changes;
        double limit;
        std::optional<bool> answer;
        // Seconds from the start of the wait to the answer.
        double at;
    };
    // A display already online and awake is accepted at once. After a change the desktop must stay
    // unchanged for one second: waking at 2 s gives 3 s, and a third display at 2.5 s moves that
    // to 3.5 s. A limit of 0 answers straight away.
    const Case cases[] = {
        {"awake", [] {}, {}, 6, true, 0},
        {"waking at 2 s",
         [&] { sim->setAsleep(2, true); },
         {{2.0, [&] { sim->setAsleep(2, false); }}},
         6,
         true,
         3.0},
        {"another display coming at 2.5 s restarts its second",
         [&] { sim->setAsleep(2, true); },
         {{2.0, [&] { sim->setAsleep(2, false); }},
          {2.5,
           [&] {
               auto third = second;
               third.id = 3;
               sim->putDisplay(third);
           }}},
         6,
         true,
         3.5},
        {"coming online at 1 s",
         [&] { sim->setOnline(2, false); },
         {{1.0, [&] { sim->setOnline(2, true); }}},
         6,
         true,
         2.0},
        {"asleep, no time", [&] { sim->setAsleep(2, true); }, {}, 0, false, 0},
        {"asleep past the limit", [&] { sim->setAsleep(2, true); }, {}, 2, false, 2.0},
    };
    for (const auto& c : cases) {
        // Puts display 2 back before the case changes it, since the desktop is shared by all
        // cases.
        sim->putDisplay(second);
        c.before();
        // The clock isn't reset between cases, so times are measured from here.
        const double start = fake.scheduler->now();
        std::optional<bool> answer;
        double at = -1;
        auto task = screens().waitForMonitor(2, c.limit).then([&](bool ok) {
            answer = ok;
            at = fake.scheduler->now() - start;
        });
        // Changes are scheduled from the same moment as the wait, with no time passing in between,
        // so their times and the expected one share a zero.
        for (const auto& [when, change] : c.changes)
            fake.scheduler->after(when, change);
        // Longer than the longest limit, 6 s, so each wait has ended before its locals go away.
        advance(10);
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_NEAR(at, c.at, 0.051) << c.name;
        // Takes the third display away again so that it isn't online in the cases that follow.
        sim->setOnline(3, false);
    }
}

TEST_F(LiveScreensTest, DisplayFacts) {
    sim->setMirrored(1, true);
    sim->setAsleep(1, true);
    EXPECT_TRUE(screens().isMirrored(1));
    EXPECT_TRUE(screens().isAsleep(1));
    // Display 7 doesn't exist: the questions answer "no" and the bounds are empty.
    EXPECT_FALSE(screens().isMirrored(7));
    EXPECT_FALSE(screens().isAsleep(7));
    EXPECT_EQ(screens().bounds(7), Rect{});
    EXPECT_FALSE(screens().isOnline(7));
    EXPECT_EQ(screens().showingSpace(1), 1u);
    sim->setSpacesReadable(false);
    // Unreadable Spaces give no value rather than a number.
    EXPECT_FALSE(screens().showingSpace(1));
}

// The panel is marked in the scene before the desktop is made, so this test binds its own desktop
// instead of using the fixture's.
TEST(LiveScreensPanelTest, ALaptopsPanelCountsWhileItIsOnline) {
    test::FakeEnvironment fake;
    SimScene scene = SimScene::standard();
    scene.displays.front().builtIn = true;
    SimDisplay external;
    external.id = 2;
    external.bounds = {{1920, 0}, {1920, 1080}};
    scene.displays.push_back(external);
    const auto sim = SimDesktop::make(scene);
    bindSim(fake.environment, sim);
    EXPECT_TRUE(fake.environment.screens.builtInDisplayOnline());
    // Lid closed: only the external display is left.
    sim->setOnline(scene.displays.front().id, false);
    EXPECT_FALSE(fake.environment.screens.builtInDisplayOnline());
}

} // namespace
} // namespace orvanta
