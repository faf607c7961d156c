/*
 * Plays the rendezvous service against a real RendezvousLink, with in-memory connections and
 * virtual time. The fixture replaces the environment's connection factory, so a dial by the link
 * lands in `dialled` with both ends and the time it was made. A test then speaks as the service
 * through `say`, which delivers the message and runs the scheduler, and checks what the host end
 * sent, the link's state and the log. `startLink` comes first and `signIn` next, since the link
 * takes dial-back requests on a signed-in control connection. Control link and dial-backs share
 * the one list and are told apart by path.
 */
#include "OrvantaHostCore/rendezvous/RendezvousLink.h"

#include "OrvantaHostCore/server/HandoverRequest.h"
#include "OrvantaHostCore/testing/ServerFixture.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/wire/SignedInput.h"

#include <deque>

namespace orvanta {
namespace {

using State = RendezvousLink::State;
using Event = RendezvousLink::Event;
using test::ServerFixture;
using test::TestDevice;

// One connection the link made, with the service's end of it.
struct Dialled {
    // The path separates the control link, "/v1/host", from a dial-back, "/v1/host/session/"
    // followed by the session id.
    std::string path;
    std::string mac;
    // Virtual seconds at the moment of dialling, from which the back-off test measures the exact
    // wait.
    double at = 0;
    // The end handed to the link. Holding it here keeps the connection alive for inspection after
    // the link lets go, so a test of ownership has to reset it.
    std::shared_ptr<MemoryConnection> host;
    std::shared_ptr<MemoryConnection> service;

    // Decodes the whole history again on each call, in sending order, so an index into the result
    // is a position since the connection was made.
    std::vector<RendezvousMessage> received() const {
        std::vector<RendezvousMessage> messages;
        for (const auto& bytes : host->sent())
            messages.push_back(WireCodec::decodeRendezvous(bytes));
        return messages;
    }
    std::size_t count(const char* type) const {
        std::size_t n = 0;
        for (const auto& message : received())
            n += std::string(message.type()) == type ? 1 : 0;
        return n;
    }
};

class RendezvousLinkTest : public ServerFixture {
protected:
    // The hooks are set here because the server reads them once `startLink` runs; a test that
    // needs another factory replaces it before that call.
    RendezvousLinkTest() {
        auto& e = fake.environment;
        e.rendezvousURL = "https://rv.example.org";
        e.rendezvousConnection = [this](const std::string&, const std::string& path,
                                        const std::string& mac) {
            // Deliveries between the two ends are posted to the fake scheduler, so nothing arrives
            // until the test runs it.
            auto [host, service] = MemoryConnection::pair(true, [this](std::function<void()> work) {
                fake.scheduler->post(std::move(work));
            });
            service->start();
            dialled.push_back({path, mac, fake.scheduler->now(), host, service});
            return std::shared_ptr<SignalingConnection>(host);
        };
        // Keeps the link's path handler, letting a test report a lost network with `path(false)`;
        // the returned function, which ends the observation, does nothing.
        e.observePath = [this](std::function<void(bool)> handler) {
            path = std::move(handler);
            return std::function<void()>([] {});
        };
    }
    // Starts the server and keeps its link. The link's random factor is read from `draw` at each
    // use, so a test may change it; the default of 1.0 gives the longest wait of each back-off
    // step.
    void startLink() {
        start();
        link = server->rendezvous;
        ASSERT_TRUE(link);
        link->draw = [this] { return draw; };
    }

    Dialled& last() { return dialled.back(); }
    // Searches from the newest connection backwards, so after a reconnect it finds the current
    // control link even when dial-backs were made later. Needs at least one connection in the
    // list.
    Dialled& control() {
        for (auto at = dialled.rbegin(); at != dialled.rend(); ++at)
            if (at->path == "/v1/host")
                return *at;
        return dialled.front();
    }
    // The signaling challenge the host sent last on a dial-back it adopted.
    static std::string challengeOn(const Dialled& dial) {
        Bytes line = dial.host->sent().back();
        line.pop_back();
        const auto message = WireCodec::decodeSignal(line);
        return message.is<SignalMessage::Challenge>()
                   ? message.as<SignalMessage::Challenge>()->nonce
                   : std::string();
    }
    std::string room() const { return Rendezvous::room(macKey()); }

    // Runs the scheduler after sending, so the link has handled the message, and its replies are
    // recorded, when this returns.
    void say(const Dialled& to, const RendezvousMessage& message) {
        to.service->sendSignal(WireCodec::encodeRendezvous(message));
        run();
    }
    // Speaks on the newest connection, so call it while that is the control link and before
    // dial-backs are made.
    void signIn(bool keepAlive = true) {
        say(last(), RendezvousMessage::Challenge{"nonce"});
        say(last(), RendezvousMessage::Welcome{keepAlive});
    }
    // Whether the auth on a connection proves this Mac's key over the nonce.
    bool authVerifies(const Dialled& on, const std::string& nonce) const {
        for (const auto& message : on.received()) {
            const auto* auth = message.as<RendezvousMessage::Auth>();
            if (auth == nullptr)
                continue;
            const auto der = P256::derSignature(auth->signature);
            return auth->key == macKey() && der &&
                   macPublicKey().isValidSignature(*der, SignedInput::rendezvousMac(nonce, room()));
        }
        return false;
    }
    // A device dial-back the service bridges, challenged by the host on it.
    Dialled& bridge(const std::string& session, std::vector<Rendezvous::IceServer> ice = {}) {
        say(control(), RendezvousMessage::Incoming{session});
        Dialled& dial = last();
        say(dial, RendezvousMessage::Challenge{"dial nonce"});
        say(dial, RendezvousMessage::Bridged{std::move(ice)});
        return dial;
    }
    // Gives a well-formed id of 32 lowercase hex digits, padded with zeros: 21 becomes thirty
    // zeros and "15". The buffer has one more byte for the terminator.
    static std::string session(int n) {
        char text[33];
        std::snprintf(text, sizeof text, "%032x", n);
        return text;
    }

    // Stable references as it grows.
    std::deque<Dialled> dialled;
    std::function<void(bool)> path;
    std::shared_ptr<RendezvousLink> link;
    double draw = 1.0;
};

TEST_F(RendezvousLinkTest, SignsInToItsRoomAndKeepsItInformed) {
    // Answers the owner's confirmation at once with yes, so the pairing offer requested below does
    // not wait for a person.
    fake.environment.confirmOwner = [](std::function<void(bool)> answer) { answer(true); };
    startLink();
    ASSERT_EQ(dialled.size(), 1u);
    EXPECT_EQ(last().path, "/v1/host");
    EXPECT_EQ(last().mac, room());
    EXPECT_EQ(link->state, State::connecting);

    signIn();
    EXPECT_TRUE(authVerifies(last(), "nonce"));
    EXPECT_TRUE(log.contains("host: rendezvous — signed in"));
    EXPECT_FALSE(log.contains("no pings"));
    EXPECT_EQ(link->state, State::online);
    const auto sent = last().received();
    // The five are the auth, the device list, the closed pairing, the in-use flag and a first
    // ping, which goes out on sign-in rather than one interval later.
    ASSERT_EQ(sent.size(), 5u);
    ASSERT_TRUE(sent[1].is<RendezvousMessage::List>());
    EXPECT_NO_THROW(
        SignedDeviceList::verify(sent[1].as<RendezvousMessage::List>()->list, macPublicKey(), 0));
    EXPECT_TRUE(sent[2].is<RendezvousMessage::PairingClosed>());
    EXPECT_EQ(sent[3], RendezvousMessage(RendezvousMessage::InUse{false}));
    EXPECT_TRUE(sent[4].is<RendezvousMessage::Ping>());

    // Changes reach the room as they happen.
    TestDevice phone("Phone");
    pair({&phone});
    server->advertiseInUse(true);
    server->requestPairingOffer(nullptr);
    run();
    const auto code = server->pairingWindow;
    ASSERT_TRUE(code);
    server->pairingWindowClosed();
    const auto later = last().received();
    // Five more than at sign-in: the list from pairing the phone, the in-use change, a closing and
    // an opening for the new code, and the closing of its window.
    ASSERT_EQ(later.size(), 10u);
    EXPECT_TRUE(later[5].is<RendezvousMessage::List>());
    EXPECT_EQ(later[6], RendezvousMessage(RendezvousMessage::InUse{true}));
    // Opening a code first ends any earlier pairing.
    EXPECT_TRUE(later[7].is<RendezvousMessage::PairingClosed>());
    // The message carries the expiry in whole seconds since the epoch, so the fraction is cut off
    // here before comparing.
    const auto until =
        std::chrono::duration_cast<std::chrono::seconds>(code->offer().expires.time_since_epoch())
            .count();
    EXPECT_EQ(later[8], RendezvousMessage(RendezvousMessage::Pairing{
                            Rendezvous::pairingToken(code->offer().secret), until}));
    EXPECT_TRUE(later[9].is<RendezvousMessage::PairingClosed>());
    // A start is not a valid event while online, and `handle` reports that by answering false.
    EXPECT_FALSE(link->handle(Event::start));
}

TEST_F(RendezvousLinkTest, MessagesOutOfPlace) {
    startLink();
    // The welcome says the room has no keep-alive, which must hold back even the ping otherwise
    // sent on sign-in.
    signIn(false);
    EXPECT_TRUE(log.contains("host: rendezvous — signed in (a room without keep-alive: no pings)"));
    EXPECT_EQ(last().count("mac-ping"), 0u);
    // The baseline for the messages below: none of them may draw a reply.
    const std::size_t sent = last().host->sent().size();

    say(last(), RendezvousMessage::Challenge{"again"});
    say(last(), RendezvousMessage::Ping{});
    say(last(), RendezvousMessage::Refused{"busy"});
    // A pong is in place while online even though no ping was sent, so four readable messages give
    // only three "unexpected" lines.
    say(last(), RendezvousMessage::Pong{});
    // The first is cut short and the second has an unknown type. Both count as unreadable and
    // leave the link online.
    last().service->sendSignal(bytesOf("{\"type\":\"challenge\""));
    last().service->sendSignal(bytesOf("{\"type\":\"welcome!\"}"));
    run();
    EXPECT_EQ(last().host->sent().size(), sent);
    EXPECT_TRUE(
        log.contains("host: rendezvous — unexpected challenge {\"nonce\":\"again\"} — ignored"));
    EXPECT_TRUE(log.contains("host: rendezvous — unexpected mac-ping — ignored"));
    EXPECT_TRUE(
        log.contains("host: rendezvous — unexpected refused {\"reason\":\"busy\"} — ignored"));
    EXPECT_EQ(log.count("host: rendezvous — unexpected"), 3u);
    EXPECT_EQ(log.count("host: rendezvous sent an unreadable message — ignored"), 2u);
    EXPECT_EQ(link->state, State::online);

    // The list's refusal reaches the server: "older" with its mark carries the list on.
    ASSERT_TRUE(server->devicesStartedOver);
    // The reason decides, not the number: "newer" with 40 leaves the version at 0, while "older"
    // with 12 moves it to 12 + 1 = 13, just past the service's mark.
    say(last(), RendezvousMessage::ListRefused{"newer", 40});
    EXPECT_EQ(server->devices.version, 0);
    say(last(), RendezvousMessage::ListRefused{"older", 12});
    EXPECT_EQ(server->devices.version, 13);
    EXPECT_TRUE(log.contains("host: rendezvous refused this Mac's device list (older)"));
}

TEST_F(RendezvousLinkTest, PingsWhileHeardAndSignsInAgainAfterSilence) {
    // A ping every 25 s, and silence of more than 75 s ends the link.
    fake.environment.roomKeepAlive = {25, 75};
    startLink();
    signIn();
    // Ticks at 0, 25, 50 and 75 s ping: 75 s of silence is still alive.
    run(75);
    EXPECT_EQ(last().count("mac-ping"), 4u);
    // A pong is a sign of life; then 100 s of silence is not.
    say(last(), RendezvousMessage::Pong{});
    // The pong came at 75 s, so this runs to 174 s and adds the ticks at 100, 125 and 150 s. At
    // 150 s the silence is exactly 75 s, which still passes; the tick at 175 s finds 100 s.
    run(99);
    EXPECT_EQ(last().count("mac-ping"), 7u);
    EXPECT_EQ(link->state, State::online);
    run(1);
    EXPECT_TRUE(log.contains("host: rendezvous silent for 100 s — the link is dead; signing in "
                             "again"));
    EXPECT_EQ(link->state, State::waiting);
    EXPECT_TRUE(last().host->state() == SignalingConnection::State::cancelled);
    // The link cancelled the connection itself, so its end must not be logged as the service
    // closing it.
    EXPECT_FALSE(log.contains("closed the control socket"));
}

TEST_F(RendezvousLinkTest, LiveDefaultsPingEveryThirtySeconds) {
    startLink();
    signIn();
    // Pings go out at 0, 30 and 60 s. The tick at 90 s finds the silence too long and ends the
    // link instead of sending a fourth.
    run(89);
    EXPECT_EQ(last().count("mac-ping"), 3u);
    EXPECT_EQ(link->state, State::online);
    run(1);
    EXPECT_EQ(last().count("mac-ping"), 3u);
    EXPECT_TRUE(
        log.contains("host: rendezvous silent for 90 s — the link is dead; signing in again"));
    EXPECT_EQ(link->state, State::waiting);
}

TEST_F(RendezvousLinkTest, BacksOffExponentiallyWithARandomFactor) {
    // The wait for each failure in a row, with factor 0.5 and with factor 1.0. The upper bound
    // doubles from 1 s and is capped, so the seventh is 60 rather than 64. The lower bound is half
    // of it, except that the first wait stays at 1 s.
    const std::pair<double, double> bounds[] = {{1, 1},  {1, 2},   {2, 4},  {4, 8},
                                                {8, 16}, {16, 32}, {30, 60}};
    for (const double factor : {0.5, 1.0}) {
        SCOPED_TRACE(factor);
        draw = factor;
        dialled.clear();
        startLink();
        for (const auto& [low, high] : bounds) {
            const double expected = factor == 0.5 ? low : high;
            const std::size_t made = dialled.size();
            // The link learns of this only when the scheduler next runs, but at the same virtual
            // time, so `failedAt` is still the moment the wait begins.
            last().service->cancel();
            const double failedAt = fake.scheduler->now();
            // Stops a millisecond short to show that nothing is dialled early, then steps over the
            // due time.
            run(expected - 0.001);
            EXPECT_EQ(dialled.size(), made) << expected;
            run(0.002);
            ASSERT_EQ(dialled.size(), made + 1) << expected;
            EXPECT_NEAR(last().at - failedAt, expected, 1e-9);
        }
        // Reconnecting alone does not clear the count, as seven dials were made in between; only
        // signing in does.
        EXPECT_EQ(link->failures, 7);
        EXPECT_TRUE(log.contains("host: rendezvous closed the control socket — retrying"));
        signIn();
        EXPECT_EQ(link->failures, 0);
    }
}

TEST_F(RendezvousLinkTest, FailuresOfTheControlLink) {
    struct Case {
        const char* line;
        std::function<void()> fail;
        // Whether the failure needs a signed-in link; the others strike while it is still
        // connecting.
        bool online;
    };
    const Case cases[] = {
        {"host: rendezvous not reached in 15 s (ready) — retrying", [this] { run(15); }, false},
        {"host: rendezvous connection failed (network is down) — retrying",
         [this] { last().host->fail("network is down"); }, false},
        {"host: rendezvous — the network path went away — signing in again",
         [this] { path(false); }, true},
        {"host: rendezvous closed the control socket — retrying",
         [this] { last().service->cancel(); }, true},
    };
    // Each case begins with a link that is connecting, either from here or from the redial that
    // ended the case before.
    startLink();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.online)
            signIn();
        // Cleared after signing in, so the failure's own line must be the only one left.
        log.clear();
        // A path that goes away while not online changes nothing.
        if (!c.online)
            path(false);
        c.fail();
        run();
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(link->state, State::waiting);
        // Steps by one second, so the loop stops soon after the redial and well before the 15 s
        // connection limit could fail it again.
        while (link->state == State::waiting)
            run(1);
        EXPECT_EQ(link->state, State::connecting);
    }
}

TEST_F(RendezvousLinkTest, SleepStopsTheLinkAndWakeStartsIt) {
    startLink();
    last().service->cancel();
    run();
    ASSERT_EQ(link->state, State::waiting);
    const std::size_t made = dialled.size();
    sleep(true);
    EXPECT_EQ(link->state, State::stopped);
    // Longer than the 60 s cap on the back-off, so a retry left pending by sleep would show as
    // another connection.
    run(120);
    EXPECT_EQ(dialled.size(), made);
    sleep(false);
    // Waking dials at once instead of resuming the wait that sleep interrupted.
    EXPECT_EQ(link->state, State::connecting);
    EXPECT_EQ(dialled.size(), made + 1);
    server->stop();
    EXPECT_EQ(link->state, State::stopped);
    EXPECT_EQ(last().host->state(), SignalingConnection::State::cancelled);
}

TEST_F(RendezvousLinkTest, WithoutAConnectionThereIsNoRoom) {
    // With no connection to use, the link stays stopped and schedules no retry.
    fake.environment.rendezvousConnection = [](const std::string&, const std::string&,
                                               const std::string&) { return nullptr; };
    startLink();
    EXPECT_TRUE(log.contains("host: rendezvous — no identity key, so no room"));
    EXPECT_EQ(link->state, State::stopped);
}

TEST_F(RendezvousLinkTest, DialsBackAndHandsTheDeviceToTheServer) {
    startLink();
    signIn();
    TestDevice phone("Phone");
    pair({&phone});
    // Hex digits in both cases are accepted, and the id goes into the path unchanged.
    const std::string id = "0123456789abcdefABCDEF0123456789";
    const Rendezvous::IceServer relay{
        {"turn:turn." + std::string(Rendezvous::relayDomain()) + ":3478?transport=udp"}, "u", "p"};
    // Two servers are offered, but only the one on the relay's own domain is kept, as the check of
    // `iceServers` below shows.
    Dialled& dial = bridge(id, {relay, {{"stun:elsewhere.example:3478"}, {}, {}}});
    EXPECT_EQ(dial.path, "/v1/host/session/" + id);
    EXPECT_EQ(dial.mac, room());
    EXPECT_TRUE(authVerifies(dial, "dial nonce"));
    // The dial-back slot is free once the connection is bridged, so a connected device does not
    // count against the limit.
    EXPECT_EQ(link->dialing, 0);

    // From here the dial-back is a device's connection like any other.
    phone.host = dial.host;
    phone.device = dial.service;
    // The service's messages came first on this connection; the host's challenge follows.
    const std::string challenge = challengeOn(dial);
    // 44 characters is the length of 32 bytes in base64.
    ASSERT_EQ(challenge.size(), 44u);
    phone.send(phone.trust.hello(challenge, "42", "Phone", std::nullopt, 8, macKey()));
    run();
    EXPECT_TRUE(server->machine.isLive());
    EXPECT_EQ(server->iceServers(server->connection), std::vector<Rendezvous::IceServer>{relay});
    ASSERT_EQ(webrtc->peers->made.size(), 1u);
    EXPECT_TRUE(webrtc->peers->made[0].withIceServers);

    // A second device through the relay asks for a hand-over; a third dial-back later leaves it
    // its servers.
    TestDevice tablet("Tablet");
    pair({&tablet});
    Dialled& second = bridge(session(2), {relay});
    tablet.host = second.host;
    tablet.device = second.service;
    // Passes true where the phone passed no value, which turns this hello into a request to take
    // over the live session.
    tablet.send(tablet.trust.hello(challengeOn(second), "42", "Tablet", true, 8, macKey()));
    run();
    ASSERT_TRUE(server->pendingHandover);
    bridge(session(3));
    EXPECT_EQ(server->iceServers(second.host), std::vector<Rendezvous::IceServer>{relay});
}

TEST_F(RendezvousLinkTest, RefusesDialBacksBeyondItsLimits) {
    startLink();
    signIn();
    const std::string refused =
        "host: rendezvous asked for a dial-back this Mac won't make (limit or bad session)";
    // Three bytes in UTF-8. Added to the 29 characters left of the id below it makes 32 bytes, so
    // the length is right and the characters themselves must be checked.
    const std::string fullWidthNine = "\xEF\xBC\x99"; // U+FF19
    const std::string bad[] = {
        session(1).substr(1),
        session(1) + "0",
        session(1).substr(1) + "g",
        session(1).substr(3) + fullWidthNine,
        "",
    };
    for (const auto& id : bad) {
        log.clear();
        say(last(), RendezvousMessage::Incoming{id});
        EXPECT_TRUE(log.contains(refused)) << id;
    }
    EXPECT_EQ(dialled.size(), 1u);
    // Refused requests do not count towards the limit per minute.
    EXPECT_TRUE(link->dialed.empty());

    // Four in flight: a fifth waits until one finishes.
    for (int i = 0; i < 4; ++i)
        say(dialled[0], RendezvousMessage::Incoming{session(i)});
    EXPECT_EQ(link->dialing, 4);
    log.clear();
    say(dialled[0], RendezvousMessage::Incoming{session(4)});
    EXPECT_TRUE(log.contains(refused));
    // The control link and four dial-backs; the fifth request opened nothing.
    EXPECT_EQ(dialled.size(), 5u);
    // The service refuses one: its slot is freed without a line, its connection closed.
    say(dialled[1], RendezvousMessage::Challenge{"n"});
    say(dialled[1], RendezvousMessage::Refused{"busy"});
    EXPECT_EQ(link->dialing, 3);
    EXPECT_EQ(dialled[1].host->state(), SignalingConnection::State::cancelled);
    // The one line is the refusal of session 4 above.
    EXPECT_EQ(log.lines().size(), 1u);
    say(dialled[0], RendezvousMessage::Incoming{session(5)});
    EXPECT_EQ(link->dialing, 4);

    // Twenty started within a minute: the twenty-first waits for the oldest to be 60 s old.
    for (std::size_t i = 2; i < dialled.size(); ++i)
        dialled[i].service->cancel();
    run();
    EXPECT_EQ(link->dialing, 0);
    // Five have started so far, and these fifteen make twenty. Each is closed at once, so the
    // limit of four in flight never interferes.
    for (int i = 6; i < 21; ++i) {
        say(dialled[0], RendezvousMessage::Incoming{session(i)});
        last().service->cancel();
        run();
    }
    ASSERT_EQ(link->dialed.size(), 20u);
    log.clear();
    say(dialled[0], RendezvousMessage::Incoming{session(21)});
    EXPECT_TRUE(log.contains(refused));
    // All twenty started at the same virtual time, so after 60 s they have all aged out.
    run(60);
    const std::size_t made = dialled.size();
    say(dialled[0], RendezvousMessage::Incoming{session(22)});
    EXPECT_EQ(dialled.size(), made + 1);
}

TEST_F(RendezvousLinkTest, ADialBackNotUpInTimeIsDroppedOnce) {
    startLink();
    signIn();
    say(control(), RendezvousMessage::Incoming{session(7)});
    Dialled& slow = last();
    // Answering the challenge is not enough: without the bridged message the dial-back still
    // counts as not up.
    say(slow, RendezvousMessage::Challenge{"slow"});
    // Nothing but the dial-back itself holds this one's connection.
    say(control(), RendezvousMessage::Incoming{session(8)});
    // Drops the test's reference, so the time limit must also work for a connection kept alive by
    // the dial-back alone.
    last().host.reset();
    EXPECT_EQ(link->dialing, 2);
    run(15);
    EXPECT_EQ(log.count("host: rendezvous dial-back not up in 15.0 s (ready) — dropped"), 2u);
    EXPECT_EQ(link->dialing, 0);
    EXPECT_EQ(slow.host->state(), SignalingConnection::State::cancelled);
    // The handshake's own limit later finds it finished.
    run(10);
    EXPECT_EQ(link->dialing, 0);
    EXPECT_TRUE(server->pendingConnections.empty());
}

} // namespace
} // namespace orvanta
