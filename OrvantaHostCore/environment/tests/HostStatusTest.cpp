/*
 * Covers three pieces of plain state: the host's status with its menu text, the host's activity,
 * and the gate that decides when a downloaded update is installed. Status values are built with
 * just the fields a case needs and turned into text or facts. An activity is chosen from two flags
 * and two counts, and the gate is then fed such activities one after another. The gate remembers
 * what is staged and what is being installed, so the order of calls in its tests matters.
 */
#include "OrvantaHostCore/environment/HostStatus.h"

#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Connection = HostStatus::Connection;
using enum HostPermission;

// 9:41:30 on 1 January 2024, UTC.
const Date nineFortyOne =
    Date(ManualClock::defaultStart) + std::chrono::seconds(9 * 3600 + 41 * 60 + 30);

// Locale and zone are fixed so that the expected texts don't depend on the machine running the
// tests.
std::string englishText(const HostStatus& status) {
    return status.menuText(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
}

TEST(HostStatus, MenuTextFirstMatchWins) {
    struct Case {
        HostStatus status;
        const char* text;
    };
    // Rows set several conditions at once to pin the order: a connection beats everything, then
    // come missing screen recording, a moved identity, an unverifiable list and an older list, and
    // after those the plain connection state. Missing accessibility and the restart readiness
    // don't change the text. Waiting with no paired devices has a text of its own.
    const Case cases[] = {
        {{.connection = Connection::connected("Alice's iPad"),
          .missing = {screenRecording, accessibility},
          .identityMovedHere = true},
         "Being viewed from Alice's iPad"},
        {{.connection = Connection::waiting(),
          .missing = {screenRecording},
          .pairedDevices = 1,
          .devicesUnverifiable = true,
          .identityMovedHere = true},
         "Needs Screen Recording permission"},
        {{.connection = Connection::waiting(),
          .missing = {accessibility},
          .restart = RestartReadiness::autoLoginOff,
          .pairedDevices = 1},
         "Waiting for a device"},
        {{.connection = Connection::waiting(),
          .devicesUnverifiable = true,
          .identityMovedHere = true,
          .listOlderThanSeen = true},
         "Orvanta moved here from another computer. Add your devices again with Add a Device…."},
        {{.connection = Connection::advertiseFailed("D", 5),
          .devicesUnverifiable = true,
          .listOlderThanSeen = true},
         "This computer's device list can't be checked, so no device can connect. Add your devices "
         "again."},
        {{.connection = Connection::starting(), .listOlderThanSeen = true},
         "This computer's list of devices is older than one it used before. Check Devices "
         "with Access."},
        {{.connection = Connection::starting(), .pairedDevices = 3}, "Starting…"},
        {{.connection = Connection::waiting()}, "No devices can reach this computer yet"},
        {{.connection = Connection::advertiseFailed("D", 5),
          .missing = {accessibility},
          .restart = RestartReadiness::fileVaultBlocksAutoLogin},
         "Can't advertise on the network (D) — retrying in 5 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(englishText(c.status), c.text);
}

TEST(HostStatus, AConnectionShowsItsTimeOfDayInTheLocaleAndZone) {
    // The start of the connection is optional: without it, as in the table above, the text ends
    // after the device's name.
    const HostStatus status{.connection = Connection::connected("Alice's iPad"),
                            .liveSince = nineFortyOne};
    const std::string text = englishText(status);
    // Start and end are checked apart because locale data differ over which kind of space stands
    // before AM.
    EXPECT_TRUE(text.starts_with("Being viewed from Alice's iPad since 9:41")) << text;
    EXPECT_TRUE(text.ends_with("AM")) << text;
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(status.menuText(german, QTimeZone::utc()),
              "Being viewed from Alice's iPad since 09:41");
    // The zone is 5 h 30 min ahead of UTC, so 9:41 becomes 15:11; the German locale uses the
    // 24-hour clock.
    EXPECT_EQ(status.menuText(german, QTimeZone(5 * 3600 + 30 * 60)),
              "Being viewed from Alice's iPad since 15:11");
}

TEST(HostStatus, Facts) {
    struct Case {
        HostStatus status;
        bool allWell;
        bool canShareScreen;
        bool keepsChecking;
    };
    // Each row departs from the default status by one field. Automatic login being off leaves all
    // well, only missing screen recording stops sharing, and only missing permissions keep the
    // checks going when the argument is false.
    const Case cases[] = {
        {{.connection = Connection::waiting()}, true, true, false},
        {{.connection = Connection::connected("iPad")}, true, true, false},
        {{.restart = RestartReadiness::autoLoginOff}, true, true, false},
        {{.missing = {accessibility}}, false, true, true},
        {{.missing = {screenRecording}}, false, false, true},
        {{.connection = Connection::advertiseFailed("D", 5)}, false, true, false},
        {{.devicesUnverifiable = true}, false, true, false},
        {{.identityMovedHere = true}, false, true, false},
        {{.listOlderThanSeen = true}, false, true, false},
    };
    for (const auto& c : cases) {
        const auto text = englishText(c.status);
        EXPECT_EQ(c.status.allWell(), c.allWell) << text;
        EXPECT_EQ(c.status.canShareScreen(), c.canShareScreen) << text;
        EXPECT_EQ(c.status.keepsCheckingPermissions(false), c.keepsChecking) << text;
        // An argument of true keeps the checks going whatever the status says.
        EXPECT_TRUE(c.status.keepsCheckingPermissions(true)) << text;
    }
    // The permissions are given in the opposite order, so the list must come out in an order of
    // its own, with screen recording first.
    const HostStatus both{.missing = {accessibility, screenRecording}};
    EXPECT_EQ(both.missingInOrder(), (std::vector{screenRecording, accessibility}));
}

TEST(HostStatus, StatusesDifferingInTheirLiveTimeAreNotEqual) {
    const HostStatus first{.connection = Connection::connected("iPad")};
    HostStatus second = first;
    EXPECT_EQ(first, second);
    second.liveSince = nineFortyOne;
    // Equality takes in the start time, so a change in it alone makes a different status. The same
    // goes for the retry delay of a failed advertisement below.
    EXPECT_NE(first, second);
    EXPECT_NE(HostStatus{.connection = Connection::advertiseFailed("D", 5)},
              HostStatus{.connection = Connection::advertiseFailed("D", 6)});
}

using Answer = HostUpdateGate::Answer;

const HostActivity live{HostActivity::Live{}};
const HostActivity grace{HostActivity::Grace{}};
const HostActivity idle{HostActivity::Idle{0}};

// The arguments are live, grace, the count of owed windows and the count of windows waiting for an
// absent monitor. The last count shows only when nothing is owed: 1 and 2 give Owed{1}, while 0
// and 2 give Idle{2}, which is still idle.
TEST(HostActivity, LiveWinsOverGraceAndGraceOverOwedWindows) {
    EXPECT_EQ(HostActivity::of(false, false, 0, 0), idle);
    EXPECT_EQ(HostActivity::of(false, false, 0, 2), (HostActivity{HostActivity::Idle{2}}));
    EXPECT_EQ(HostActivity::of(false, false, 1, 2), (HostActivity{HostActivity::Owed{1}}));
    EXPECT_EQ(HostActivity::of(false, true, 1, 0), grace);
    EXPECT_EQ(HostActivity::of(true, true, 1, 0), live);
    EXPECT_TRUE(HostActivity::of(false, false, 0, 2).isIdle());
    EXPECT_FALSE(HostActivity::of(false, false, 1, 0).isIdle());
}

TEST(HostActivity, StateLines) {
    EXPECT_EQ(live.stateLine(), "live");
    EXPECT_EQ(grace.stateLine(), "grace");
    EXPECT_EQ(HostActivity::of(false, false, 3, 1).stateLine(), "owed 3");
    EXPECT_EQ(idle.stateLine(), "idle");
    // A bare "idle" is kept for a waiting count of zero.
    EXPECT_EQ(HostActivity::of(false, false, 0, 1).stateLine(),
              "idle 1 window(s) wait for a monitor that isn't plugged in");
}

// Staging during a session only remembers the update; each later change of activity asks again.
// Idle{2} is enough to install, so windows waiting for an absent monitor don't hold it back.
TEST(HostUpdateGate, AnUpdateDownloadedMidSessionInstallsOnceAtIdle) {
    HostUpdateGate gate{true, live, false, false};
    EXPECT_EQ(gate.stage(), Answer::wait);
    EXPECT_EQ(gate.activityChanged(grace), Answer::wait);
    EXPECT_EQ(gate.activityChanged(HostActivity{HostActivity::Owed{1}}), Answer::wait);
    EXPECT_EQ(gate.activityChanged(HostActivity{HostActivity::Idle{2}}), Answer::install);
    EXPECT_TRUE(gate.installing);
    // Once the install has been answered, neither another idle nor another staging may start a
    // second one.
    EXPECT_EQ(gate.activityChanged(idle), Answer::wait);
    EXPECT_EQ(gate.stage(), Answer::wait);
}

TEST(HostUpdateGate, AnUpdateDownloadedAtIdleInstallsAtOnceButNeverWithUpdatesOff) {
    HostUpdateGate on{true, idle, false, false};
    EXPECT_EQ(on.stage(), Answer::install);
    // A gate made with its defaults has updates off, so it waits even when idle.
    HostUpdateGate off;
    EXPECT_EQ(off.stage(), Answer::wait);
    EXPECT_EQ(off.activityChanged(idle), Answer::wait);
    // Nothing staged: a change of activity installs nothing.
    HostUpdateGate nothing{true, live, false, false};
    EXPECT_EQ(nothing.activityChanged(idle), Answer::wait);
}

// Giving up clears both flags, so idling alone doesn't try again. The update has to be staged
// anew, and that installs at once because the host is still idle.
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
