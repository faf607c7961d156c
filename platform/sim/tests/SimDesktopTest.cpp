/*
 * Checks the simulated desktop's locking, waking and posted input, with a timeline that moves only
 * when told. Work such as locking is put off until the desktop is bound to timing and time has
 * advanced, even when the delay is zero.
 */
#include "platform/sim/SimDesktop.h"
#include "platform/sim/tests/SimTimeline.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(SimDesktop, LocksAfterItsScriptedDelayOrNever) {
    test::SimTimeline time;
    auto sim = SimDesktop::make();
    sim->bind(time.timing());
    sim->scriptLock(0.2);
    sim->lock();
    // Both calls are counted although one lock is the result.
    sim->lock();
    EXPECT_EQ(sim->lockRequests(), 2u);
    time.advance(0.19);
    EXPECT_FALSE(sim->isLocked());
    time.advance(0.01);
    EXPECT_TRUE(sim->isLocked());

    sim->setLocked(false);
    sim->scriptLock(std::nullopt);
    sim->lock();
    // A minute passes with no delay scripted, which stands for a lock that never comes.
    time.advance(60);
    EXPECT_FALSE(sim->isLocked());
}

TEST(SimDesktop, WorkAskedBeforeBindingWaitsForTheBinding) {
    auto sim = SimDesktop::make();
    sim->lock();
    EXPECT_FALSE(sim->isLocked());
    test::SimTimeline time;
    sim->bind(time.timing());
    EXPECT_FALSE(sim->isLocked());
    time.advance(0);
    EXPECT_TRUE(sim->isLocked());
}

TEST(SimDesktop, TimedWorkOutlivedByNothing) {
    test::SimTimeline time;
    auto sim = SimDesktop::make();
    sim->bind(time.timing());
    sim->lock();
    sim.reset();
    // The lock is still pending when the test lets the desktop go; advancing past it must not
    // touch the desktop.
    time.advance(1);
}

TEST(SimDesktop, PostedEventsAreRecordedAndCarryThePointer) {
    auto sim = SimDesktop::make();
    // The pointer starts at the centre of the 1920 by 1080 display.
    EXPECT_EQ(sim->pointerLocation(), (Point{960, 540}));
    InputEvent down;
    down.type = InputEvent::Type::leftMouseDown;
    down.location = {10, 20};
    down.clickState = 1;
    InputEvent drag = down;
    drag.type = InputEvent::Type::leftMouseDragged;
    drag.location = {30, 40};
    sim->post(down);
    sim->post(drag);
    EXPECT_EQ(sim->posted(), (std::vector<InputEvent>{down, drag}));
    EXPECT_EQ(sim->pointerLocation(), (Point{30, 40}));
    sim->clearPosted();
    EXPECT_TRUE(sim->posted().empty());
}

TEST(SimDesktop, WakingWakesEveryDisplay) {
    auto sim = SimDesktop::make();
    sim->setAsleep(1, true);
    sim->wake();
    EXPECT_FALSE(sim->display(1)->asleep);
    EXPECT_EQ(sim->wakes(), 1u);
}

} // namespace
} // namespace orvanta
