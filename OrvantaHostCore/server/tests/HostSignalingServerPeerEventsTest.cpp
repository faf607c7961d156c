/*
 * Plays the events a peer connection reports, such as the client's screen, the channel opening or
 * closing, candidates and a bye, and checks how the signaling server answers them. begin(a) brings
 * a session to negotiating and returns its peer, connect(a) goes on to connected, and the tests
 * then call the peer's callbacks by hand. Results are read from the server's own fields, the
 * captured log and what the device's end heard. Time is moved with advance(), so the rebuild delay
 * can be checked to a hundredth of a second.
 */
#include "OrvantaHostCore/testing/SessionFixture.h"

namespace orvanta {
namespace {

using PeerEvents = test::SessionFixture;

TEST_F(PeerEvents, APeerThatCannotBeMadeClosesTheConnection) {
    webrtc->peers->unavailable = true;
    Log::Capture log;
    EXPECT_FALSE(begin(a));
    // The error's own text stands between these two parts, so they are looked for apart.
    EXPECT_TRUE(log.contains("host: creating peer connection for client failed: "));
    EXPECT_TRUE(log.contains(" — closing signaling socket"));
    EXPECT_TRUE(closed(a));
}

TEST_F(PeerEvents, ARendezvousConnectionIsBridgedWithTheDefaultRelays) {
    begin(a, true);
    EXPECT_FALSE(webrtc->peers->made.back().direct);
    EXPECT_TRUE(webrtc->peers->made.back().withIceServers);
}

TEST_F(PeerEvents, TheScreenSetsTheDisplaySize) {
    struct Case {
        double width, height;
        std::optional<Size> display;
        const char* line;
        Size points;
    };
    // Without a reported display 390×844 is widened to 768: 844 × 768 / 390 = 1662.03, so 1662.
    // With a display the width becomes 480: 844 × 480 / 390 = 1038.8, cut to 1038. The last case
    // also shows that fractions of a point are dropped, as 390.9×844.5 is logged as 390×844.
    const Case cases[] = {
        {390,
         844,
         std::nullopt,
         "host: client screen 390×844 pt → virtual display 768×1662 pt @2x (D7)",
         {768, 1662}},
        {1366,
         1024,
         std::nullopt,
         "host: client screen 1366×1024 pt → virtual display 1366×1024 pt @2x (D7)",
         {1366, 1024}},
        {390.9,
         844.5,
         Size{390, 844},
         "host: client screen 390×844 pt → virtual display 480×1038 pt @2x (D7)",
         {480, 1038}},
    };
    auto peer = begin(a);
    for (const auto& c : cases) {
        // One capture per screen, made after begin(), so the exact comparison below sees this
        // screen's line alone.
        Log::Capture log;
        std::optional<std::pair<double, double>> display;
        if (c.display)
            display = std::pair(c.display->width, c.display->height);
        peer->onClientScreen(c.width, c.height, display);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(server->clientDisplayPoints, c.points);
        EXPECT_EQ(server->lastDisplayPoints[a.publicKey().x963Representation()], c.points);
    }
}

TEST_F(PeerEvents, ThePictureStartsOnceAtTheLaterOfScreenAndChannel) {
    for (const bool screenFirst : {true, false}) {
        Log::Capture log;
        auto peer = begin(a);
        peer->finishOffer(offerSdp);
        pump();
        say(a, a.trust.answer(answerSdp, std::nullopt));
        peer->finishAccept();
        // Taken when neither the screen nor the channel has come, so the one step counted below is
        // the start of the picture.
        const auto generation = server->videoGeneration;
        if (screenFirst) {
            peer->onClientScreen(390, 844, std::nullopt);
            EXPECT_EQ(server->videoWait, VideoWait::channel);
            peer->onOpen();
            EXPECT_FALSE(log.contains("waiting for client screen"));
        } else {
            peer->onOpen();
            EXPECT_TRUE(
                log.contains("host: data channel open — waiting for client screen info (D7)…"));
            EXPECT_EQ(server->videoWait, VideoWait::screen);
            peer->onClientScreen(390, 844, std::nullopt);
        }
        EXPECT_EQ(server->videoWait, VideoWait::nothing);
        EXPECT_EQ(server->videoGeneration, generation + 1);
        EXPECT_EQ(server->machine.state, Machine::State::connected);
        // No rebuild follows: the size did not change again.
        advance(1);
        EXPECT_EQ(server->videoGeneration, generation + 1);
        // Ends the session, so that the second order starts from a fresh one.
        server->disconnect("host");
    }
}

TEST_F(PeerEvents, ABurstOfScreenChangesRebuildsOnce) {
    auto peer = connect(a);
    peer->onClientScreen(390, 844, std::nullopt);
    // Read after the first size, so that what it set off is not counted as a rebuild.
    const auto generation = server->videoGeneration;
    for (const double width : {400.0, 410.0, 420.0}) {
        peer->onClientScreen(width, 844, std::nullopt);
        advance(0.1);
    }
    // The last width came 0.1 s ago, so this step makes it 0.29 s and the next 0.3 s. A delay
    // counted from the first width would have run out already: each new size has to start the wait
    // again.
    advance(0.19);
    EXPECT_EQ(server->videoGeneration, generation);
    advance(0.01);
    EXPECT_EQ(server->videoGeneration, generation + 1);
    // 844 × 768 / 420 = 1543.3, and the height goes down to the even 1542.
    EXPECT_EQ(server->clientDisplayPoints, (Size{768, 1542}));

    // The same size again schedules nothing.
    peer->onClientScreen(420, 844, std::nullopt);
    advance(1);
    EXPECT_EQ(server->videoGeneration, generation + 1);

    // A rebuild pending for a session that ended does nothing.
    peer->onClientScreen(500, 844, std::nullopt);
    server->disconnect("host");
    // Read after the disconnect, so a rise caused by the ending itself is not mistaken for the
    // rebuild.
    const auto ended = server->videoGeneration;
    advance(1);
    EXPECT_EQ(server->videoGeneration, ended);
}

TEST_F(PeerEvents, TheChannelTellsTheDeviceWhetherTheMacIsLocked) {
    for (const bool locked : {true, false}) {
        fake.environment.lockScreen.isLocked = [locked] { return locked; };
        // The replacement server has none of the earlier setup, so the start, the paired device
        // and macKey have to be done again.
        server = HostSignalingServer::make(fake.environment, webrtc);
        server->start();
        server->devices.add(a.publicKey(), a.name, DeviceKind::iPad, fake.environment.clock->now());
        macKey = server->identity->key()->publicKey();
        // Calls made while starting are dropped, so the single wake counted below belongs to the
        // connection.
        fake.calls->clear();
        auto peer = connect(a);
        EXPECT_NE(std::find(peer->calls.begin(), peer->calls.end(),
                            std::string("mac-locked ") + (locked ? "true" : "false")),
                  peer->calls.end());
        EXPECT_EQ(fake.count("lockScreen.wake"), 1u);
        // Only an unlocked Mac counts as shown to the device. The value is cleared afterwards so
        // that the next round starts without it.
        EXPECT_EQ(server->shownTo().has_value(), !locked);
        server->setShownTo(std::nullopt);
    }
}

TEST_F(PeerEvents, CandidatesGoToTheDeviceWhileItsConnectionLives) {
    auto peer = begin(a);
    const SignalMessage candidate =
        SignalMessage::Candidate{{"candidate:9 1 UDP 1 127.0.0.1 6000 typ host", "video0", 0}};
    peer->onSignal(candidate);
    peer->onSignal(SignalMessage::EndOfCandidates{});
    ASSERT_EQ(heard(a).size(), 2u);
    EXPECT_EQ(heard(a)[0], candidate);

    // A replaced peer's late events change nothing.
    server->endSession(SessionHistory::End::lost, false);
    auto next = begin(b);
    // Taken for events of the new peer, the old one's bye or opening would move b's session out of
    // negotiating.
    peer->onSignal(candidate);
    peer->onBye();
    peer->onOpen();
    EXPECT_TRUE(b.host->sent().empty());
    EXPECT_EQ(server->machine.state, Machine::State::negotiating);
    EXPECT_TRUE(next);
}

TEST_F(PeerEvents, TheDevicesByeOnTheChannelEndsTheSessionForGood) {
    auto peer = connect(a);
    Log::Capture log;
    peer->onBye();
    EXPECT_TRUE(log.contains("host: client disconnected on purpose"));
    // A bye goes straight to idle, while a lost session goes to grace and waits for the device to
    // return.
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    EXPECT_TRUE(closed(a));
    EXPECT_EQ(server->history.entries.front().end, SessionHistory::End::deviceDisconnected);
}

TEST_F(PeerEvents, TheChannelClosingEndsOnlyASessionWithoutSignaling) {
    auto peer = connect(a);
    Log::Capture log;
    peer->onChannelClosed();
    EXPECT_EQ(server->machine.state, Machine::State::connected);
    // While signaling stood, the closed channel changed nothing. With both gone no way to the
    // device is left, and the same event drops the session.
    server->connection.reset();
    peer->onChannelClosed();
    EXPECT_TRUE(log.contains(
        "host: the data channel closed, the signaling socket gone too — the session dropped"));
    EXPECT_EQ(server->machine.state, Machine::State::grace);
    EXPECT_EQ(server->history.entries.front().end, SessionHistory::End::lost);
}

} // namespace
} // namespace orvanta
