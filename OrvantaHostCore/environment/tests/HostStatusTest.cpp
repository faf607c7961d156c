#include "OrvantaHostCore/environment/HostStatus.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Answer = HostUpdateGate::Answer;

const HostActivity live{HostActivity::Live{}};
const HostActivity grace{HostActivity::Grace{}};
const HostActivity idle{HostActivity::Idle{0}};

TEST(HostActivity, LiveWinsOverGraceAndGraceOverOwedWindows) {
    EXPECT_EQ(HostActivity::of(false, false, 0, 0), idle);
    EXPECT_EQ(HostActivity::of(false, false, 0, 2), (HostActivity{HostActivity::Idle{2}}));
    EXPECT_EQ(HostActivity::of(false, false, 1, 2), (HostActivity{HostActivity::Owed{1}}));
    EXPECT_EQ(HostActivity::of(false, true, 1, 0), grace);
    EXPECT_EQ(HostActivity::of(true, true, 1, 0), live);
    EXPECT_TRUE(HostActivity::of(false, false, 0, 2).isIdle());
    EXPECT_FALSE(HostActivity::of(false, false, 1, 0).isIdle());
}

TEST(HostUpdateGate, AnUpdateDownloadedMidSessionInstallsOnceAtIdle) {
    HostUpdateGate gate{true, live, false, false};
    EXPECT_EQ(gate.stage(), Answer::wait);
    EXPECT_EQ(gate.activityChanged(grace), Answer::wait);
    EXPECT_EQ(gate.activityChanged(HostActivity{HostActivity::Owed{1}}), Answer::wait);
    EXPECT_EQ(gate.activityChanged(HostActivity{HostActivity::Idle{2}}), Answer::install);
    EXPECT_TRUE(gate.installing);
    EXPECT_EQ(gate.activityChanged(idle), Answer::wait);
    EXPECT_EQ(gate.stage(), Answer::wait);
}

TEST(HostUpdateGate, AnUpdateDownloadedAtIdleInstallsAtOnceButNeverWithUpdatesOff) {
    HostUpdateGate on{true, idle, false, false};
    EXPECT_EQ(on.stage(), Answer::install);
    HostUpdateGate off;
    EXPECT_EQ(off.stage(), Answer::wait);
    EXPECT_EQ(off.activityChanged(idle), Answer::wait);
    // Nothing staged: a change of activity installs nothing.
    HostUpdateGate nothing{true, live, false, false};
    EXPECT_EQ(nothing.activityChanged(idle), Answer::wait);
}

TEST(HostUpdateGate, AnInstallThatDidNotHappenStartsOver) {
    HostUpdateGate gate{true, idle, false, false};
    ASSERT_EQ(gate.stage(), Answer::install);
    gate.notInstalled();
    EXPECT_FALSE(gate.installing);
    EXPECT_FALSE(gate.staged);
    EXPECT_EQ(gate.activityChanged(idle), Answer::wait);
    EXPECT_EQ(gate.stage(), Answer::install);
}

} // namespace
} // namespace orvanta
