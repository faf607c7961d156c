/*
 * Checks when a downloaded update is installed and how devices are treated meanwhile. An install
 * needs the callback from enableUpdates, a call to updateStaged and an idle server; a session or
 * its grace period holds it back. While it installs, a device that says hello is sent a signed
 * goodbye, until updateNotInstalled lets devices in again.
 */
#include "OrvantaHostCore/testing/ServerFixture.h"
#include "OrvantaHostCore/testing/SessionFixture.h"

namespace orvanta {
namespace {

using Machine = ConnectionStateMachine;
const std::string installLine =
    "host: installing the downloaded update — the Host is idle, so it restarts now";

using UpdateGate = test::SessionFixture;

TEST_F(UpdateGate, AnUpdateDownloadedMidSessionInstallsOnceTheHostIsIdle) {
    int installs = 0;
    // The callback only counts, so the server lives on and a second install would show.
    server->enableUpdates([&] { ++installs; });
    EXPECT_TRUE(server->isIdle());
    auto peer = connect(a);
    EXPECT_FALSE(server->isIdle());
    Log::Capture log;
    server->updateStaged();
    EXPECT_TRUE(server->updateGate.staged);

    // Lost: the grace period still waits.
    peer->framesOpen = false;
    // Dropping the device's end leads to grace, not idle, so the staged update keeps waiting.
    a.end->cancel();
    pump();
    ASSERT_EQ(server->machine.state, Machine::State::grace);
    EXPECT_FALSE(server->isIdle());
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(log.contains(installLine));

    // One second past the grace period, so its end has surely been handled.
    advance(server->environment.displayGrace + 1);
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    EXPECT_TRUE(server->isIdle());
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(log.count(installLine), 1u);
    EXPECT_TRUE(server->updateGate.installing);

    // Later changes and downloads install nothing more.
    server->updateStaged();
    // Another session comes and goes, which makes the server idle again; the gate is already
    // installing and must not fire twice.
    begin(b);
    server->disconnect("host");
    pump();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(log.count(installLine), 1u);
}

TEST_F(UpdateGate, NothingInstallsBeforeTheUpdaterStarts) {
    Log::Capture log;
    server->updateStaged();
    EXPECT_FALSE(server->updateGate.installing);
    int installs = 0;
    server->enableUpdates([&] { ++installs; });
    // Enabling does not start what was staged earlier: it takes the next updateStaged() to
    // install.
    EXPECT_EQ(server->updateGate, (HostUpdateGate{true, HostActivity{}, false, false}));
    server->updateStaged();
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(log.contains(installLine));
}

class UpdateTurnAway : public test::ServerFixture {
protected:
    UpdateTurnAway() {
        start();
        // Paired beforehand, so being turned away can only be due to the update.
        pair({&phone});
    }
    test::TestDevice phone{"Phone"};
};

TEST_F(UpdateTurnAway, DevicesAreTurnedAwayWhileItInstallsAndLetInAgainWhenItDidNot) {
    int installs = 0;
    server->enableUpdates([&] { ++installs; });
    server->updateStaged();
    ASSERT_EQ(installs, 1);

    connect(phone);
    sayHello(phone);
    const auto bye = phone.bye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "restarting");
    EXPECT_TRUE(phone.trust.verifyBye(macPublicKey(), "restarting", std::nullopt, bye->signature));
    EXPECT_TRUE(phone.closed());
    EXPECT_EQ(server->machine.state, Machine::State::idle);

    server->updateNotInstalled("the download was damaged");
    EXPECT_TRUE(log.contains("host: the update didn't install (the download was damaged) — "
                             "devices are let in again"));
    EXPECT_EQ(server->updateGate, (HostUpdateGate{true, HostActivity{}, false, false}));
    // The first connection is closed, so a second object plays the same paired device. It takes
    // over the key, and its trust is rebuilt from that key to match.
    test::TestDevice again("Phone");
    again.key = phone.key;
    again.trust = ClientTrust(again.key);
    connect(again);
    sayHello(again);
    EXPECT_FALSE(again.bye());
    EXPECT_EQ(server->machine.state, Machine::State::negotiating);
    // Only the second connection got a peer; the one turned away never reached that point.
    EXPECT_EQ(webrtc->peers->made.size(), 1u);
    EXPECT_EQ(installs, 1);
}

} // namespace
} // namespace orvanta
