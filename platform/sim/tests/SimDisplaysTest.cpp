/*
 * Makes, changes and releases displays on the simulated desktop and checks what it then reports of
 * them. A script sets how long a virtual display takes to come online, take a mode or go away,
 * with no value for never, and it can make steps refuse. Settings are asked for first and take
 * effect as the timeline advances, so several tests look just before and just after the scripted
 * moment.
 */
#include "platform/sim/SimDesktop.h"
#include "platform/sim/tests/SimTimeline.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// The limit is in pixels and serves for width and height alike.
VirtualDisplayDescriptor descriptor(std::uint32_t maxPixels = 3400) {
    return VirtualDisplayDescriptor{"Virtual", maxPixels, maxPixels, {272, 189}, 7, 8, 0x4F525641};
}

// The size is in points, and the display has two pixels for each: a width of 1180 becomes 2360
// pixels.
VirtualDisplaySettings settings(std::uint32_t width, std::uint32_t height) {
    return VirtualDisplaySettings{true, {VirtualDisplayMode{width, height, 60}}};
}

class SimDisplays : public ::testing::Test {
protected:
    SimDisplays() { sim->bind(time.timing()); }

    bool online(DisplayID id) const {
        const auto list = sim->onlineDisplays().value();
        return std::find(list.begin(), list.end(), id) != list.end();
    }

    test::SimTimeline time;
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
};

TEST_F(SimDisplays, TheStandardDesktopIsOneFullHDMainDisplay) {
    EXPECT_EQ(sim->onlineDisplays(), (std::vector<DisplayID>{1}));
    EXPECT_EQ(sim->mainDisplay(), 1u);
    const auto facts = sim->display(1).value();
    EXPECT_EQ(facts.bounds, (Rect{{0, 0}, {1920, 1080}}));
    EXPECT_TRUE(facts.main);
    EXPECT_TRUE(facts.hasMode);
    EXPECT_FALSE(sim->display(2));
}

TEST_F(SimDisplays, AVirtualDisplayComesOnlineAndTakesItsModeAsScripted) {
    SimVirtualScript script;
    script.onlineAfter = 0.1;
    script.modeAfter = 0.4;
    sim->scriptVirtualDisplays(script);
    const auto id = sim->makeVirtualDisplay(descriptor()).value();
    EXPECT_NE(id, 1u);
    EXPECT_FALSE(online(id));
    ASSERT_TRUE(sim->applyVirtualSettings(id, settings(1180, 820)));
    // Online at 0.1, but the mode comes at 0.4, so in between the display is listed without one.
    time.advance(0.1);
    EXPECT_TRUE(online(id));
    EXPECT_FALSE(sim->display(id)->hasMode);
    time.advance(0.3);
    const auto facts = sim->display(id).value();
    EXPECT_TRUE(facts.hasMode);
    // At the right of the main display, twice its point size in pixels.
    EXPECT_EQ(facts.bounds, (Rect{{1920, 0}, {1180, 820}}));
    EXPECT_EQ(facts.pixelWidth, 2360u);
    EXPECT_EQ(facts.vendor, 0x4F525641u);
    EXPECT_FALSE(facts.main);
    ASSERT_EQ(sim->virtualDisplays().size(), 1u);
    EXPECT_EQ(sim->virtualDisplays()[0].descriptor, descriptor());
}

TEST_F(SimDisplays, NeverMeansNever) {
    SimVirtualScript script;
    script.onlineAfter = std::nullopt;
    script.modeAfter = std::nullopt;
    script.remodeAfter = std::nullopt;
    sim->scriptVirtualDisplays(script);
    const auto id = sim->makeVirtualDisplay(descriptor()).value();
    ASSERT_TRUE(sim->applyVirtualSettings(id, settings(1180, 820)));
    time.advance(60);
    EXPECT_FALSE(online(id));
    // The display exists and can be asked about, though it is not in the online list.
    EXPECT_FALSE(sim->display(id)->hasMode);
}

TEST_F(SimDisplays, ReModesAreTakenRefusedOrTooLarge) {
    const auto id = sim->makeVirtualDisplay(descriptor()).value();
    ASSERT_TRUE(sim->applyVirtualSettings(id, settings(1180, 820)));
    // The first mode has to be in place before the next settings count as a change.
    time.advance(0);
    SimVirtualScript script;
    script.remodeAfter = 0.35;
    sim->scriptVirtualDisplays(script);
    ASSERT_TRUE(sim->applyVirtualSettings(id, settings(820, 1180)));
    time.advance(0.3);
    // Until 0.35 has passed the old mode stays in force.
    EXPECT_EQ(sim->display(id)->bounds.size, (Size{1180, 820}));
    time.advance(0.05);
    EXPECT_EQ(sim->display(id)->bounds.size, (Size{820, 1180}));

    // Larger than the display was made for, in pixels.
    EXPECT_FALSE(sim->applyVirtualSettings(id, settings(1800, 1000)));
    script.refuseRemode = true;
    sim->scriptVirtualDisplays(script);
    // At 2000 by 1600 pixels this would fit within 3400, where 1800 points made 3600, so the
    // refusal comes from the script.
    EXPECT_FALSE(sim->applyVirtualSettings(id, settings(1000, 800)));
    EXPECT_FALSE(sim->applyVirtualSettings(id + 100, settings(1000, 800)));
}

TEST_F(SimDisplays, AReleasedDisplayGoesOfflineAfterItsDelay) {
    SimVirtualScript script;
    script.offlineAfter = 0.5;
    sim->scriptVirtualDisplays(script);
    const auto id = sim->makeVirtualDisplay(descriptor()).value();
    ASSERT_TRUE(sim->applyVirtualSettings(id, settings(1180, 820)));
    time.advance(0);
    sim->releaseVirtualDisplay(id);
    // Gone from the virtual displays at once, while it stays online until the 0.5 seconds are
    // over.
    EXPECT_TRUE(sim->virtualDisplays().empty());
    EXPECT_FALSE(sim->applyVirtualSettings(id, settings(1000, 800)));
    time.advance(0.4);
    EXPECT_TRUE(online(id));
    time.advance(0.1);
    EXPECT_FALSE(online(id));
    EXPECT_FALSE(sim->display(id));
    // The next one has a number of its own.
    EXPECT_NE(sim->makeVirtualDisplay(descriptor()), id);
}

TEST_F(SimDisplays, RefusalsAsScripted) {
    SimVirtualScript script;
    script.refuseMake = true;
    sim->scriptVirtualDisplays(script);
    EXPECT_FALSE(sim->makeVirtualDisplay(descriptor()));
    // Starts from a fresh script, so the earlier refusal is not in play.
    script = {};
    script.refuseSettings = true;
    sim->scriptVirtualDisplays(script);
    const auto id = sim->makeVirtualDisplay(descriptor()).value();
    EXPECT_FALSE(sim->applyVirtualSettings(id, settings(1180, 820)));
    script = {};
    script.present = false;
    sim->scriptVirtualDisplays(script);
    EXPECT_FALSE(sim->virtualDisplaysPresent());
    EXPECT_FALSE(sim->makeVirtualDisplay(descriptor()));
}

TEST_F(SimDisplays, TheMainDisplayMovesWhenItGoesOffline) {
    // A copy of the main display serves as the second, moved to its right edge at 1920.
    auto second = sim->displays().front();
    second.id = 2;
    second.main = false;
    second.bounds.origin.x = 1920;
    sim->putDisplay(second);
    sim->setAsleep(2, true);
    sim->setMirrored(2, true);
    EXPECT_TRUE(sim->display(2)->asleep);
    EXPECT_TRUE(sim->display(2)->mirrored);
    // The second display takes over even though it is asleep and mirrored.
    sim->setOnline(1, false);
    EXPECT_EQ(sim->mainDisplay(), 2u);
    EXPECT_TRUE(sim->display(2)->main);
    sim->setOnline(2, false);
    // With no display left online, 0 stands for no main display and the list is empty but present.
    EXPECT_EQ(sim->mainDisplay(), 0u);
    EXPECT_EQ(sim->onlineDisplays(), std::vector<DisplayID>{});
}

} // namespace
} // namespace orvanta
