/*
 * Ends sessions in several ways, by a lost socket, silence, an overlong line, the Mac's own
 * disconnect or a lost X server, and checks what is left behind. Two outcomes matter: a lost
 * session goes to grace, where a device may still come back, while a deliberate end goes straight
 * to idle. The tests act as device a, move time with advance() and let queued work run with
 * pump(). What ended and why is read from the newest history entry, which stands at the front.
 */
#include "OrvantaHostCore/testing/SessionFixture.h"

#include "OrvantaKit/testing/TestFolder.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

namespace orvanta {
namespace {

using SessionEnd = test::SessionFixture;

TEST_F(SessionEnd, LosingTheSignalingSocketGoesOnOverARecentlyHeardChannel) {
    struct Case {
        double heardAgo;
        bool channelOpen;
        Machine::State before;
        Machine::State after;
    };
    // The channel carries a session on when it is open, was heard at most 10 s ago and the state
    // is connected. Each of the last three cases breaks one of these: 11 s, a closed channel, a
    // session still connecting. The times stay below the 12 s after which silence itself ends a
    // session, so it is the lost socket that decides.
    const Case cases[] = {
        {3, true, Machine::State::connected, Machine::State::connected},
        {10, true, Machine::State::connected, Machine::State::connected},
        {11, true, Machine::State::connected, Machine::State::grace},
        {3, false, Machine::State::connected, Machine::State::grace},
        {3, true, Machine::State::connecting, Machine::State::grace},
    };
    for (const auto& c : cases) {
        Log::Capture log;
        auto peer = connect(a);
        peer->framesOpen = c.channelOpen;
        // Set by hand because connect() leaves the session connected, and one case needs it still
        // connecting.
        server->machine.state = c.before;
        advance(c.heardAgo);
        a.end->cancel();
        pump();
        EXPECT_TRUE(log.contains("host: client disconnected"));
        EXPECT_EQ(server->machine.state, c.after) << c.heardAgo;
        EXPECT_TRUE(closed(a));
        EXPECT_FALSE(server->connection);
        if (c.after == Machine::State::connected) {
            EXPECT_TRUE(log.contains(
                "host: the signaling socket is gone — the session goes on over its data channel"));
            // The device's later bye on the channel ends the session for good.
            peer->onBye();
            EXPECT_EQ(server->machine.state, Machine::State::idle);
            continue;
        }
        EXPECT_EQ(server->history.entries.front().end, SessionHistory::End::lost);
        // Ends the grace period at once, so that the next case can connect from idle.
        server->disconnect("host");
    }
}

TEST_F(SessionEnd, TheGracePeriodKeepsTheDisplayForTheSameDevice) {
    a.trust = ClientTrust(a.key);
    auto peer = connect(a);
    peer->onClientScreen(390, 844, std::nullopt);
    // The lock at the end of this test is owed only because the screen was shown, so that is made
    // certain first.
    ASSERT_TRUE(server->shownTo());
    Log::Capture log;
    // Checked every 5 s: at 10 s the device is not yet stale, at 15 s it is.
    advance(14.9);
    EXPECT_FALSE(log.contains("timed out"));
    advance(0.1);
    EXPECT_TRUE(log.contains("host: client timed out — resetting session"));
    EXPECT_EQ(server->machine.state, Machine::State::grace);
    EXPECT_TRUE(closed(a));
    EXPECT_EQ(peer->calls.back(), "close");
    EXPECT_FALSE(server->clientDisplayPoints);
    // Losing the client doesn't lock the Mac yet; that waits for the end of the grace period.
    EXPECT_EQ(fake.count("lockScreen.lock"), 0u);

    // Back within the grace period: a new session, and the first grace timer never fires.
    advance(40);
    auto again = begin(a);
    ASSERT_TRUE(again);
    EXPECT_EQ(server->machine.state, Machine::State::negotiating);
    again->finishOffer(offerSdp);
    advance(10);
    EXPECT_FALSE(log.contains("no client came back"));
    a.end->cancel();
    pump();
    EXPECT_EQ(server->machine.state, Machine::State::grace);

    // Nobody comes back: the display goes and the Mac is locked, as its screen was shown.
    log.clear();
    // The period is about 60 s from the second drop: nothing at 59.9 s, released by 60.1 s. The
    // first timer was 50 s old at that drop, so left running it would fire 10 s into this wait and
    // fail the check.
    advance(59.9);
    EXPECT_FALSE(log.contains("no client came back"));
    advance(0.2);
    EXPECT_TRUE(log.contains("host: no client came back — releasing the virtual display"));
    EXPECT_TRUE(log.contains("host: locking the Mac — the session ended"));
    EXPECT_EQ(fake.count("lockScreen.lock"), 1u);
    EXPECT_EQ(server->machine.state, Machine::State::idle);
}

TEST_F(SessionEnd, AnUnfinishedLineOverTheLimitEndsTheSession) {
    auto peer = begin(a);
    peer->finishOffer(offerSdp);
    pump();
    Log::Capture log;
    // An unfinished line of exactly the limit, 1048576 bytes, is still kept in the buffer. The one
    // byte sent after it goes over.
    sayRaw(a, Bytes(WireLimits::signalLine, 'x'));
    EXPECT_EQ(server->machine.state, Machine::State::negotiating);
    EXPECT_EQ(server->lineBuffer.size(), WireLimits::signalLine);
    sayRaw(a, Bytes{'x'});
    EXPECT_TRUE(log.contains("host: signaling line over 1048576 bytes — closing the connection"));
    EXPECT_EQ(server->machine.state, Machine::State::grace);
    // The buffer is emptied, so the half line can't be joined to the bytes of a later connection.
    EXPECT_TRUE(server->lineBuffer.empty());
    EXPECT_TRUE(closed(a));
}

TEST_F(SessionEnd, ManyCompleteLinesAreNeverTooLong) {
    auto peer = begin(a);
    peer->finishOffer(offerSdp);
    pump();
    // Pings padded to a kilobyte each.
    const std::string padded = R"({"type":"ping")" + std::string(1000, ' ') + "}\n";
    const Bytes ping(padded.begin(), padded.end());
    Bytes pings;
    // Each line is 1016 bytes, so the loop stops at 1033 of them, 1049528 bytes in all. That is
    // more than one line may have, which shows that the limit applies to a single line and not to
    // what arrives together.
    while (pings.size() <= WireLimits::signalLine + 10)
        pings.insert(pings.end(), ping.begin(), ping.end());
    sayRaw(a, pings);
    EXPECT_EQ(server->machine.state, Machine::State::negotiating);
    // The last ping ends in a newline, so nothing is left over.
    EXPECT_TRUE(server->lineBuffer.empty());
}

TEST_F(SessionEnd, TheMacEndsTheSessionWithItsReason) {
    struct Case {
        const char* reason;
        SessionHistory::End end;
    };
    // The reason sent to the device also decides how the history records the end: a disconnect or
    // a removal counts as macDisconnected, a fault as failed.
    const Case cases[] = {
        {"host", SessionHistory::End::macDisconnected},
        {"removed", SessionHistory::End::macDisconnected},
        {"capture", SessionHistory::End::failed},
        {"failed", SessionHistory::End::failed},
    };
    for (const auto& c : cases) {
        Log::Capture log;
        connect(a);
        server->disconnect(c.reason);
        pump();
        EXPECT_TRUE(log.contains(std::string("host: ending the session (") + c.reason + ")"));
        EXPECT_TRUE(signedBye(a, c.reason, std::nullopt)) << c.reason;
        EXPECT_TRUE(closed(a));
        EXPECT_EQ(server->history.entries.front().end, c.end) << c.reason;
        EXPECT_EQ(server->machine.state, Machine::State::idle);
    }
}

TEST_F(SessionEnd, TheXServerGoingAwayEndsASessionAsALostCapture) {
    {
        Log::Capture log;
        // With no session there is nothing to end, so no ending may be logged.
        server->displayServerLost();
        EXPECT_EQ(log.count("host: ending the session"), 0u);
    }
    Log::Capture log;
    connect(a);
    server->displayServerLost();
    pump();
    EXPECT_TRUE(log.contains("host: the capture can't start again — the X server went away"));
    EXPECT_TRUE(signedBye(a, "capture", std::nullopt));
    EXPECT_EQ(server->history.entries.front().end, SessionHistory::End::failed);
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    // The capture's own notice after it changes nothing more.
    server->displayServerLost();
    EXPECT_EQ(log.count("host: ending the session"), 1u);
}

TEST_F(SessionEnd, WithoutSignalingTheMacsByeGoesOnTheChannel) {
    auto peer = connect(a);
    a.end->cancel();
    pump();
    ASSERT_FALSE(server->connection);
    // The socket is gone but the session still runs over its channel, so the bye has to travel as
    // the farewell of the closing peer.
    server->disconnect("host");
    EXPECT_EQ(peer->calls.back(), "close with farewell");
    ASSERT_TRUE(peer->farewell);
    const auto* bye = peer->farewell->as<ChannelMessage::Bye>();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "host");
    // The signature covers the reason and is verified with the Mac's public key, so the device can
    // tell that the bye came from its Mac.
    EXPECT_TRUE(a.trust.verifyBye(*macKey, "host", std::nullopt, bye->signature));
}

TEST_F(SessionEnd, DuringTheGracePeriodTheMacsEndReleasesAtOnce) {
    connect(a);
    server->endSession(SessionHistory::End::lost, false);
    // Counted before the disconnect: the device has already been let go, so no bye may be added to
    // what was sent.
    const auto sent = a.host->sent().size();
    Log::Capture log;
    server->disconnect("host");
    EXPECT_TRUE(
        log.contains("host: Disconnect during the grace (host) — releasing the virtual display"));
    EXPECT_EQ(a.host->sent().size(), sent);
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    // A second end changes nothing.
    server->endSession(SessionHistory::End::lost, true);
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    EXPECT_EQ(server->history.entries.size(), 1u);
}

TEST_F(SessionEnd, EachSessionIsKeptInTheOwnersHistoryFile) {
    const auto file = fake.environment.historyFile;
    connect(a);
    server->disconnect("host");
    pump();
    // Mode 0600 lets only the owner read or write the file.
    EXPECT_EQ(testing::modeOf(file), 0600u);
    auto saved = SessionHistory::load(file, fake.environment.clock->now());
    ASSERT_EQ(saved.entries.size(), 1u);
    EXPECT_EQ(saved.entries.front().peer, a.name);
    EXPECT_EQ(saved.entries.front().end, SessionHistory::End::macDisconnected);

    // A host stopped in the middle of the next session shows it as ended unexpectedly.
    connect(a);
    // A session is saved when it starts, so a second server loading the file finds an entry
    // without an end time and marks it as unexpected.
    const auto restarted = HostSignalingServer::make(fake.environment, webrtc);
    ASSERT_EQ(restarted->history.entries.size(), 2u);
    EXPECT_EQ(restarted->history.entries.front().end, SessionHistory::End::unexpected);
    EXPECT_FALSE(restarted->history.entries.front().ended);
}

TEST_F(SessionEnd, AHistoryThatCannotBeReadStaysAsItWasThroughTwoSessions) {
    const auto file = fake.environment.historyFile;
    connect(a);
    server->disconnect("host");
    pump();
    std::ifstream in(file, std::ios::binary);
    const std::string before{std::istreambuf_iterator<char>(in), {}};

    Log::Capture log;
    // The reader throws, as for a file that is there but can't be opened now. The history then
    // begins empty in memory and has to remember not to write.
    server->history =
        SessionHistory::load(file, fake.environment.clock->now(), [](const auto&) -> Bytes {
            throw std::system_error(EACCES, std::generic_category(), "open");
        });
    EXPECT_TRUE(log.contains("session history: session-history.json can't be read yet (locked) "
                             "— not saving over it"));
    // Two sessions, because the refusal to save has to outlast the first. Both are kept in memory
    // without the entry already in the file, hence 2 and not 3.
    for (int session = 0; session < 2; ++session) {
        connect(a);
        server->disconnect("host");
        pump();
    }
    EXPECT_EQ(server->history.entries.size(), 2u);
    std::ifstream after(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), before);
}

// The reader waiting on the session's connection must not keep it: a server dropped mid-session
// would otherwise leave the socket open, holding itself.
TEST_F(SessionEnd, AServerDroppedMidSessionLetsItsConnectionGo) {
    connect(a);
    // A weak pointer watches the connection without keeping it. The test then drops its own two
    // ends and the server, and settles the scheduler, as queued work could still hold a reference.
    const std::weak_ptr<MemoryConnection> held = a.host;
    a.host.reset();
    a.end.reset();
    server.reset();
    fake.scheduler->settle(leftWorkLimit);
    EXPECT_TRUE(held.expired());
}

} // namespace
} // namespace orvanta
