/*
 * Checks the signaling between a greeted device and the server, from the offer to the accepted
 * answer. begin(device) takes a session to the point where a fake peer has been asked for an
 * offer, and the test then plays WebRTC by calling finishOffer, failOffer, finishAccept or
 * failAccept on that peer. What the device says goes in through say or sayRaw, and what it gets is
 * read with heard. The machine must move from negotiating to connecting in order; a line out of
 * place ends the session with a signed bye.
 */
#include "OrvantaHostCore/testing/SessionFixture.h"

namespace orvanta {
namespace {

using Negotiation = test::SessionFixture;

TEST_F(Negotiation, SendsTheSignedOfferThenTheSignedDeviceListThenReads) {
    Log::Capture log;
    auto peer = begin(a);
    ASSERT_TRUE(peer);
    // The peer has been asked but hasn't answered, so nothing may have gone to the device yet.
    EXPECT_EQ(peer->calls, std::vector<std::string>{"offer"});
    // The device came over the local network, so its peer is made direct and without ICE servers.
    EXPECT_TRUE(webrtc->peers->made.back().direct);
    EXPECT_FALSE(webrtc->peers->made.back().withIceServers);
    EXPECT_TRUE(a.host->sent().empty());

    peer->finishOffer(offerSdp);
    pump();
    EXPECT_TRUE(log.contains("host: offer sent (" + std::to_string(offerSdp.size()) + " bytes)"));
    const auto said = heard(a);
    // The order matters to the device: the offer comes first, then the device list, each signed
    // with the Mac's key.
    ASSERT_EQ(said.size(), 2u);
    const auto* offer = said[0].as<SignalMessage::Offer>();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->sdp, offerSdp);
    EXPECT_TRUE(a.trust.verifyOffer(*macKey, offer->sdp, ProtocolVersion::current,
                                    ProtocolVersion::minimum, offer->signature));
    const auto* list = said[1].as<SignalMessage::DeviceList>();
    ASSERT_TRUE(list);
    EXPECT_EQ(SignedDeviceList::verify(list->list, *macKey, 0), server->devices);

    // Reading has begun: a candidate reaches the peer.
    say(a, SignalMessage::Candidate{{"candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "0", 0}});
    EXPECT_EQ(peer->calls.back(), "candidate candidate:1 1 UDP 1 127.0.0.1 5000 typ host");
}

TEST_F(Negotiation, AnOfferForASessionThatMovedOnIsDropped) {
    Log::Capture log;
    auto first = begin(a);
    // A's connection fails and the session ends before the offer is made.
    server->endSession(SessionHistory::End::lost, false);
    // The peer still reports its offer after its session is gone. Sending it would put an offer on
    // a connection that no longer negotiates.
    first->finishOffer(offerSdp);
    pump();
    EXPECT_TRUE(a.host->sent().empty());
    EXPECT_FALSE(log.contains("host: offer sent"));

    // A failure of a peer that is no longer the session's ends nothing.
    auto second = begin(b);
    // Ends the second session so that a third can begin while the second peer is still working on
    // its offer.
    server->endSession(SessionHistory::End::lost, false);
    auto third = begin(a);
    ASSERT_TRUE(second && third);
    second->failOffer(OrvantaError(OrvantaError::Case::peerConnectionUnavailable));
    pump();
    EXPECT_TRUE(log.contains("host: creating the offer failed: "));
    // The failure is logged, but the third session keeps negotiating because the failed peer isn't
    // its own.
    EXPECT_EQ(server->machine.state, Machine::State::negotiating);
    EXPECT_FALSE(log.contains("host: ending the session"));

    // The current peer's failure ends the session with a signed bye "failed".
    third->failOffer(OrvantaError::dataChannelUnavailable("frames"));
    pump();
    EXPECT_TRUE(log.contains("host: ending the session (failed)"));
    EXPECT_TRUE(signedBye(a, "failed", std::nullopt));
    EXPECT_TRUE(closed(a));
    EXPECT_EQ(server->machine.state, Machine::State::idle);
}

TEST_F(Negotiation, WithoutTheSessionsTrustTheOfferGoesUnsigned) {
    // Takes the steps of a session's start by hand after the hello, so that no trust is set for
    // it. The machine and the connection are set before startPeer, whose offer goes out over that
    // connection.
    hello(a);
    server->machine.apply(Machine::Event::began());
    server->connection = a.host;
    server->startPeer();
    webrtc->peers->made.back().peer->finishOffer(offerSdp);
    pump();
    const auto said = heard(a);
    ASSERT_FALSE(said.empty());
    // The offer is still sent, with no signature in place of one; it is up to the device to judge
    // it.
    EXPECT_EQ(said[0], (SignalMessage::Offer{offerSdp, std::nullopt}));
}

TEST_F(Negotiation, TheAnswerIsAppliedAndTheCodecNamed) {
    struct Case {
        std::optional<bool> hevcEncodes;
        const char* line;
    };
    // H.264 is used in each case, so the reason in the line is what tells an unanswered check, a
    // negative one and a positive one apart.
    const Case cases[] = {
        {std::nullopt, "video: H.264 — this Mac's HEVC check hasn't answered yet"},
        {false, "video: H.264 — this Mac can't encode HEVC in hardware"},
        {true, "video: H.264 — an Intel Mac stays on H.264 for now"},
    };
    for (const auto& c : cases) {
        Log::Capture log;
        fake.environment.hevcEncodes = [&c] { return c.hevcEncodes; };
        // A new server for each answer of the check. The device has to be listed again, and macKey
        // read again, because the device's checks use that key.
        server = HostSignalingServer::make(fake.environment, webrtc);
        server->start();
        server->devices.add(a.publicKey(), a.name, DeviceKind::iPad, fake.environment.clock->now());
        macKey = server->identity->key()->publicKey();

        auto peer = begin(a);
        peer->finishOffer(offerSdp);
        pump();
        // The answer and a candidate in one piece: the candidate goes to the peer at once.
        Bytes piece = WireCodec::encodeSignal(
            a.trust.answer(answerSdp, ClientScreen{390, 844, {}, {}, {}, {}}));
        const Bytes candidate = WireCodec::encodeSignal(
            SignalMessage::Candidate{{"candidate:2 1 UDP 1 127.0.0.1 5001 typ host", {}, 0}});
        piece.insert(piece.end(), candidate.begin(), candidate.end());
        sayRaw(a, piece);
        // The first call is the offer. The answer's screen comes before the answer itself, and the
        // candidate follows without waiting for the peer to accept, since finishAccept is called
        // further down.
        ASSERT_GE(peer->calls.size(), 4u);
        EXPECT_EQ(peer->calls[1].rfind("answer-screen ", 0), 0u);
        EXPECT_EQ(peer->calls[2], "accept " + answerSdp);
        EXPECT_EQ(peer->calls[3], "candidate candidate:2 1 UDP 1 127.0.0.1 5001 typ host");
        // A valid answer moves the machine on at once, before the peer has accepted it.
        EXPECT_EQ(server->machine.state, Machine::State::connecting);
        EXPECT_TRUE(log.contains("host: answer received"));
        // The history entry begins with the answer, so a session that ends earlier leaves none.
        ASSERT_TRUE(server->historyID);
        EXPECT_EQ(server->history.entries.front().peer, a.name);
        EXPECT_EQ(server->history.entries.front().address, "127.0.0.1");

        peer->finishAccept();
        EXPECT_TRUE(log.contains("host: answer accepted — establishing connection"));
        // The codec is named once the answer is accepted, in the log and to the peer alike.
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(peer->videoLine, c.line);
    }
}

TEST_F(Negotiation, LinesOutOfPlaceEndTheSessionWithASignedFailure) {
    struct Case {
        const char* name;
        std::function<Bytes(test::SessionFixture::Device&)> lines;
        const char* logged;
    };
    const auto encoded = [](const SignalMessage& message) {
        return WireCodec::encodeSignal(message);
    };
    // Goes through the device's own trust like a good answer; the second fingerprint line is what
    // makes it unacceptable.
    const std::string twoFingerprints = answerSdp + "a=fingerprint:sha-256 CC:DD\r\n";
    const Case cases[] = {
        {"tampered answer",
         [&](Device& d) { return encoded(d.trust.answer(twoFingerprints, std::nullopt)); },
         "host: unsigned or tampered answer out of order — ending the session"},
        {"unsigned answer",
         [&](Device&) {
             return encoded(SignalMessage::Answer{answerSdp, {}, {}});
         },
         "host: unsigned or tampered answer out of order — ending the session"},
        {"second answer",
         [&](Device& d) {
             // Both copies are signed and equal. The first is accepted and moves the machine on,
             // so the second is refused for its place, not for its signature.
             Bytes twice = encoded(d.trust.answer(answerSdp, std::nullopt));
             const Bytes again = twice;
             twice.insert(twice.end(), again.begin(), again.end());
             return twice;
         },
         "host: answer out of order — ending the session"},
        {"hello",
         [&](Device& d) {
             // Made apart, so the device's own trust keeps this connection's challenge.
             return encoded(
                 ClientTrust(d.key).hello("x", "b", d.name, {}, 8, macKey->x963Representation()));
         },
         "host: host-side, pairing or repeated handshake message out of order — ending the "
         "session"},
        {"offer",
         [&](Device&) {
             return encoded(SignalMessage::Offer{"v=0", {}});
         },
         "host: host-side, pairing or repeated handshake message out of order"},
        {"asking", [&](Device&) { return encoded(SignalMessage::Asking{}); },
         "host: host-side, pairing or repeated handshake message out of order"},
    };
    // The cases share one server, so each must end in idle or the next begin would not find it
    // free.
    for (const auto& c : cases) {
        Log::Capture log;
        auto peer = begin(a);
        peer->finishOffer(offerSdp);
        pump();
        sayRaw(a, c.lines(a));
        EXPECT_TRUE(log.contains(c.logged)) << c.name;
        EXPECT_TRUE(signedBye(a, "failed", std::nullopt)) << c.name;
        EXPECT_TRUE(closed(a)) << c.name;
        EXPECT_EQ(server->machine.state, Machine::State::idle) << c.name;
    }
}

TEST_F(Negotiation, ReadsLinesAsTheyCompleteAndStopsAtABye) {
    Log::Capture log;
    auto peer = begin(a);
    peer->finishOffer(offerSdp);
    pump();
    const Bytes candidate = WireCodec::encodeSignal(
        SignalMessage::Candidate{{"candidate:3 1 UDP 1 127.0.0.1 5002 typ host", {}, 0}});
    // Split over two pieces: nothing until the newline.
    sayRaw(a, Bytes(candidate.begin(), candidate.begin() + 10));
    // Ten bytes without a newline stay in lineBuffer, and the peer has still had just its offer
    // call.
    EXPECT_EQ(peer->calls.size(), 1u);
    EXPECT_EQ(server->lineBuffer.size(), 10u);
    sayRaw(a, Bytes(candidate.begin() + 10, candidate.end()));
    EXPECT_EQ(peer->calls.size(), 2u);

    // Pings, ends of candidates and an empty line change nothing; the empty line is logged.
    log.clear();
    // Three lines in one piece: a ping, an end of candidates and an empty one. Exactly one log
    // line shows that the first two pass as normal messages.
    Bytes quiet = WireCodec::encodeSignal(SignalMessage::Ping{});
    const Bytes end = WireCodec::encodeSignal(SignalMessage::EndOfCandidates{});
    quiet.insert(quiet.end(), end.begin(), end.end());
    quiet.push_back('\n');
    sayRaw(a, quiet);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("host: dropped a signaling message (", 0), 0u);
    // More nonsense right after is held back by the rate limit.
    log.clear();
    // Three more lines that can't be read, right after the one already logged; they must neither
    // fill the log nor end the session.
    sayRaw(a, bytesOf("{\n[]\nnot json\n"));
    EXPECT_TRUE(log.lines().empty());

    // A bye ends the session for good; what follows it is not read.
    Bytes bye = WireCodec::encodeSignal(SignalMessage::Bye{"device", {}, {}});
    // The candidate is a complete, valid line behind the bye. The peer's three calls are offer,
    // the earlier candidate and close, so this one was never passed on.
    bye.insert(bye.end(), candidate.begin(), candidate.end());
    sayRaw(a, bye);
    EXPECT_TRUE(log.contains("host: client disconnected on purpose"));
    EXPECT_EQ(peer->calls.size(), 3u);
    EXPECT_EQ(peer->calls.back(), "close");
    EXPECT_TRUE(closed(a));
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    // Ended before an answer: no history entry.
    EXPECT_TRUE(server->history.entries.empty());
}

TEST_F(Negotiation, AnAnswerThePeerRefusesEndsTheSession) {
    Log::Capture log;
    auto peer = begin(a);
    peer->finishOffer(offerSdp);
    pump();
    say(a, a.trust.answer(answerSdp, std::nullopt));
    // Here the answer was in order and the peer itself refused it. The session had reached its
    // answer, so it has a history entry, which ends as failed.
    peer->failAccept("not-negotiated");
    EXPECT_TRUE(log.contains("host: applying the answer failed: not-negotiated"));
    EXPECT_TRUE(signedBye(a, "failed", std::nullopt));
    ASSERT_EQ(server->history.entries.size(), 1u);
    EXPECT_EQ(server->history.entries.front().end, SessionHistory::End::failed);
}

} // namespace
} // namespace orvanta
