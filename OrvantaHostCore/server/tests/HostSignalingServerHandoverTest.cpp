/*
 * Plays out what happens when a second paired device wants a Mac that is already in use. The
 * fixture connects one device, lets another ask, and then answers, declines, stays silent, leaves
 * or quits. Time is virtual and moves only through advance(), while pump() delivers what is
 * waiting, so limits can be tested to a tenth of a second. When the device in use did not hand
 * over itself, the Mac has to be locked before the next one gets a peer. Shared flags decide
 * whether that lock can be asked for and whether it shows.
 */
#include "OrvantaHostCore/testing/SessionFixture.h"

namespace orvanta {
namespace {

class Handover : public test::SessionFixture {
protected:
    // A Mac whose lock screen shows once it is locked (unless a test says it never does).
    Handover() {
        auto& l = fake.environment.lockScreen;
        // The flags are captured as shared pointers, so a test can change them after the server is
        // made. inner keeps the fixture's own function, which still runs although its result is
        // dropped. With lockShows false, lock() answers true but isLocked() stays false; with
        // lockAsked false, lock() answers false and changes nothing.
        l.lock = [locked = macLocked, shows = lockShows, asked = lockAsked, inner = l.lock] {
            inner();
            if (*asked)
                *locked = *shows;
            return *asked;
        };
        l.isLocked = [locked = macLocked, inner = l.isLocked] {
            inner();
            return *locked;
        };
        // Made once the lock functions are replaced, so this server works with them.
        server = HostSignalingServer::make(fake.environment, webrtc);
        server->start();
        // Taken from the new server's identity, because the signatures checked in the tests are
        // made by this server.
        macKey = server->identity->key()->publicKey();
        for (auto* device : {&a, &b, &c})
            server->devices.add(device->publicKey(), device->name, DeviceKind::iPad,
                                fake.environment.clock->now());
    }

    // B says hello with takeover while A is connected; answers the request.
    std::shared_ptr<HandoverRequest> ask(Device& asker, std::int32_t id = 77) {
        // The connection is null at first and filled in from asker.host once hello(asker) has run.
        // The id ties an answer to its question: tests answer with 77 unless they want a mismatch.
        auto request = std::make_shared<HandoverRequest>(
            HandoverRequest{nullptr, asker.name, hello(asker), {}, std::nullopt, id});
        request->connection = asker.host;
        server->askHandover(request);
        pump();
        return request;
    }

    // The peer of the device in use, kept so a test can answer or leave on that device's behalf.
    std::shared_ptr<test::FakeHostPeer> inUse;
    std::shared_ptr<bool> macLocked = std::make_shared<bool>(false);
    // False: the lock is asked for, but the Mac never shows as locked.
    std::shared_ptr<bool> lockShows = std::make_shared<bool>(true);
    // False: nothing can lock this Mac.
    std::shared_ptr<bool> lockAsked = std::make_shared<bool>(true);
};

TEST_F(Handover, TheDeviceInUseIsAskedAndTheAskerToldWhoIsAsked) {
    inUse = connect(a);
    Log::Capture log;
    ask(b);
    EXPECT_TRUE(log.contains("host: Bob's iPhone asks to use this Mac — asking Alice's iPad"));
    ASSERT_EQ(inUse->channelMessages.size(), 1u);
    const auto* question = inUse->channelMessages[0].as<ChannelMessage::Handover>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->asking, b.name);
    EXPECT_EQ(question->id, 77);
    // The constructor lists all three devices as iPads, so this is expected even for a device
    // named as an iPhone.
    EXPECT_EQ(question->kind, DeviceKind::iPad);
    EXPECT_TRUE(question->paired);
    const auto said = heard(b);
    ASSERT_EQ(said.size(), 1u);
    const auto* asking = said[0].as<SignalMessage::Asking>();
    ASSERT_TRUE(asking);
    EXPECT_EQ(asking->by, a.name);
    // The asker can check who it is waiting for: the name is covered by a signature from the Mac's
    // key.
    EXPECT_TRUE(b.trust.verifyAsking(*macKey, asking->by, asking->signature));

    // A third device is turned away while B waits.
    log.clear();
    ask(c);
    EXPECT_TRUE(log.contains("host: Carol's Mac asks too — another request is waiting"));
    // The name given is that of the device in use, not of the one already waiting.
    EXPECT_TRUE(signedBye(c, "in-use", a.name));
    EXPECT_TRUE(closed(c));
    EXPECT_TRUE(server->pendingHandover);

    // An answer to an earlier question changes nothing.
    inUse->onHandoverAnswer(false, 76);
    EXPECT_TRUE(log.contains("host: an answer for an earlier request — Bob's iPhone still waits"));
    EXPECT_TRUE(server->pendingHandover);

    // A declines: B is told who kept it, A's session goes on.
    inUse->onHandoverAnswer(false, 77);
    pump();
    EXPECT_TRUE(log.contains("host: Alice's iPad keeps the session — Bob's iPhone is told"));
    EXPECT_TRUE(signedBye(b, "declined", a.name));
    EXPECT_TRUE(closed(b));
    EXPECT_EQ(server->machine.state, Machine::State::connected);
    EXPECT_EQ(server->peer, inUse);
    // The time-out that follows finds nothing; A keeps talking on its channel.
    for (int i = 0; i < 4; ++i) {
        inUse->onAlive();
        advance(5);
    }
    EXPECT_EQ(server->peer, inUse);
}

TEST_F(Handover, TheSessionPassesWhenAllowedOrUnanswered) {
    struct Case {
        bool answers;
        const char* reason;
        bool locksFirst;
    };
    // A device that allows the handover needs no lock first. One that doesn't answer has agreed to
    // nothing, so the Mac is locked before the session passes.
    const Case cases[] = {{true, "allowed", false}, {false, "no answer", true}};
    for (const auto& c : cases) {
        inUse = connect(a);
        ASSERT_TRUE(server->shownTo());
        // The list of peers made grows over both cases, so the count is taken anew before each
        // request.
        const auto peers = webrtc->peers->made.size();
        Log::Capture log;
        ask(b);
        if (c.answers) {
            inUse->onHandoverAnswer(true, 77);
        } else {
            // At 14.9 s the request still waits; the last 0.1 s brings it to 15 s and the session
            // passes without an answer.
            advance(14.9);
            EXPECT_TRUE(server->pendingHandover);
            advance(0.1);
        }
        pump();
        EXPECT_TRUE(log.contains(std::string("host: handing the session to Bob's iPhone (") +
                                 c.reason + ")"));
        EXPECT_TRUE(signedBye(a, "replaced", b.name));
        EXPECT_TRUE(closed(a));
        EXPECT_EQ(server->history.entries.front().end, SessionHistory::End::replaced);
        EXPECT_EQ(server->history.entries.front().by, b.name);
        // Compared with the flag rather than just expected, so the allowed case also fails if a
        // lock is logged.
        EXPECT_EQ(
            log.contains(
                "host: locking the Mac — Bob's iPhone takes the session, not handed over by the "
                "device in use"),
            c.locksFirst);
        EXPECT_EQ(server->connection, b.host);
        EXPECT_EQ(server->machine.state, Machine::State::negotiating);
        // Five seconds is longer than the 3 s allowed for the lock to show.
        advance(5); // the lock shows (or not) and the peer is made
        ASSERT_EQ(webrtc->peers->made.size(), peers + 1);
        // Puts things back for the next case: no session, nobody shown to, and an unlocked Mac.
        server->disconnect("host");
        server->setShownTo(std::nullopt);
        *macLocked = false;
    }
}

TEST_F(Handover, TheNextDeviceIsTurnedAwayWhenTheMacDoesNotLock) {
    *lockShows = false;
    inUse = connect(a);
    const auto peers = webrtc->peers->made.size();
    Log::Capture log;
    ask(b);
    advance(15); // no answer: B takes the session, the Mac is locked first
    EXPECT_TRUE(log.contains("host: locking the Mac — Bob's iPhone takes the session"));
    // The lock has 3 s to show. After 2.9 s B has heard nothing; 0.2 s more makes 3.1 s and B is
    // refused.
    advance(2.9);
    EXPECT_EQ(lastBye(b), std::nullopt);
    advance(0.2);
    pump();
    EXPECT_TRUE(
        log.contains("host: the Mac didn't lock within 3 s — not letting the next device in"));
    EXPECT_TRUE(signedBye(b, "lock", std::nullopt));
    EXPECT_TRUE(closed(b));
    // No peer was made for B, so it was turned away before a session could begin. A's session had
    // already ended, which leaves none live.
    EXPECT_EQ(webrtc->peers->made.size(), peers);
    EXPECT_FALSE(server->machine.isLive());
}

TEST_F(Handover, TheNextDeviceIsTurnedAwayWhenNothingCanLockTheMac) {
    *lockAsked = false;
    inUse = connect(a);
    const auto peers = webrtc->peers->made.size();
    Log::Capture log;
    ask(b);
    advance(15);
    EXPECT_TRUE(log.contains("host: this computer can't be locked — nothing waits for an unlock"));
    // Even with no way to lock, the refusal comes only after the same 3 s wait.
    advance(3.1);
    pump();
    EXPECT_TRUE(
        log.contains("host: the Mac didn't lock within 3 s — not letting the next device in"));
    EXPECT_TRUE(signedBye(b, "lock", std::nullopt));
    EXPECT_EQ(webrtc->peers->made.size(), peers);
}

TEST_F(Handover, ARequestEndsWhenTheAskerIsRemovedOrLeaves) {
    inUse = connect(a);
    Log::Capture log;
    ask(b);
    server->refuseRemovedAsker(a.publicKey()); // not the asker: nothing
    EXPECT_TRUE(server->pendingHandover);
    server->refuseRemovedAsker(b.publicKey());
    EXPECT_TRUE(log.contains("host: Bob's iPhone was removed while it asked"));
    // An empty Handover message takes the question back from the device in use.
    EXPECT_EQ(inUse->channelMessages.back(), ChannelMessage(ChannelMessage::Handover{}));
    EXPECT_TRUE(signedBye(b, "untrusted", std::nullopt));

    // Removed from the list while it waited, then allowed: not handed over.
    ask(c);
    // Taken straight off the list, without refuseRemovedAsker(), so the request is still pending.
    // The list therefore has to be checked again when the answer comes.
    server->devices.remove(c.publicKey());
    inUse->onHandoverAnswer(true, 77);
    EXPECT_TRUE(log.contains("host: Carol's Mac was removed while it waited — not handing over"));
    EXPECT_TRUE(signedBye(c, "untrusted", std::nullopt));
    EXPECT_EQ(server->peer, inUse);

    // B again, sending more than a waiting device may.
    ask(b);
    sayRaw(b, Bytes(4097, 'x'));
    EXPECT_TRUE(log.contains("host: Bob's iPhone stopped asking"));
    EXPECT_TRUE(closed(b));
    EXPECT_FALSE(server->pendingHandover);
    // The connection is closed without any bye, unlike the two removals above.
    EXPECT_EQ(lastBye(b), std::nullopt);
}

TEST_F(Handover, AQuitTellsTheDeviceInUseAndTheOneWaitingAndHandsNothingOver) {
    inUse = connect(a);
    ask(b);
    Log::Capture log;
    // The result is held while time runs on. The 6 s below go beyond the 5 given here.
    auto quit = server->shutDown(5);
    // The device in use answers the question the quit withdrew: nothing is handed over.
    inUse->onHandoverAnswer(true, 77);
    advance(6);
    EXPECT_TRUE(signedBye(b, "host", std::nullopt));
    // Either way of hearing about the quit will do for the device in use: over its channel or as a
    // signed bye.
    const bool byChannel = std::any_of(
        inUse->channelMessages.begin(), inUse->channelMessages.end(), [](const auto& message) {
            const auto* bye = message.template as<ChannelMessage::Bye>();
            return bye && bye->reason == "host";
        });
    EXPECT_TRUE(byChannel || signedBye(a, "host", std::nullopt));
    EXPECT_FALSE(log.contains("handing the session to"));
    EXPECT_FALSE(server->pendingHandover);
}

TEST_F(Handover, AByeWhileAskedOwesTheLockToTheHandOver) {
    inUse = connect(a);
    ask(b);
    Log::Capture log;
    inUse->onBye();
    // Right after the bye the lock is only noted as owed. It is not done yet, because a device is
    // waiting and the handover will do the locking.
    EXPECT_TRUE(server->lockOwed);
    EXPECT_FALSE(log.contains("host: locking the Mac — the session ended"));
    pump();
    EXPECT_TRUE(log.contains("host: handing the session to Bob's iPhone (the device in use left)"));
    // The handover has taken over the debt: the Mac is locked on B's account, so the same bye
    // doesn't lead to a second lock.
    EXPECT_FALSE(server->lockOwed);
    EXPECT_TRUE(log.contains("host: locking the Mac — Bob's iPhone takes the session"));
    EXPECT_EQ(server->connection, b.host);

    // What B sent while it waited is the new session's.
    auto next = webrtc->peers->made.size();
    advance(5);
    ASSERT_EQ(webrtc->peers->made.size(), next + 1);
}

} // namespace
} // namespace orvanta
