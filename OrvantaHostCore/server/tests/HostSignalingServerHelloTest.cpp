/*
 * Plays devices against a running server over in-memory connections and checks what a connection's
 * first line leads to: a refusal with its bye, a close without one, or a session. A device
 * connects, is sent a challenge and answers with a hello signed over it; the test then reads the
 * device's messages, the log and the server's state. connect() has to come before hello(), since
 * the signature needs that connection's challenge. Work waits until run() lets it through, and
 * run(n) also moves the clock, on which the log's rate limit and the grace period depend.
 */
#include "OrvantaHostCore/testing/ServerFixture.h"

#include "OrvantaKit/wire/SignedInput.h"

namespace orvanta {
namespace {

using Connection = HostStatus::Connection;
using Machine = ConnectionStateMachine;
using test::ServerFixture;
using test::TestDevice;

class HelloTest : public ServerFixture {
protected:
    HelloTest() {
        start();
        pair({&phone, &tablet});
    }

    // Null while no peer was made. The tests use the result unchecked, so they ask for it after a
    // hello the server accepted.
    std::shared_ptr<test::FakeHostPeer> lastPeer() {
        return webrtc->peers->made.empty() ? nullptr : webrtc->peers->made.back().peer;
    }

    // Members are built before the constructor's body runs, so pair() can already take their
    // addresses there. The phone is paired first, which makes it entry 0 of the stored devices.
    TestDevice phone{"Phone"};
    TestDevice tablet{"Tablet"};
};

TEST_F(HelloTest, RefusalsAndTheirWords) {
    // The hello is a function because it can be signed only once the device has this round's
    // challenge. The line may be just a part of what is logged, as the entries beginning with a
    // dash show.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<SignalMessage(TestDevice&)> hello;
        std::string reason;
        // False where the hello doesn't prove its sender, for want of credentials or of a
        // signature over the right challenge; the bye then carries no signature either.
        bool signedBye;
        std::string line;
    };
    // One device serves all the rounds, so a pairing made in one has to be undone before the next.
    TestDevice stranger("Stranger");
    const auto signedHello = [this](TestDevice& d) { return hello(d); };
    const Case cases[] = {
        {"unpaired", [] {}, signedHello, "untrusted", true,
         "host: hello from Stranger, build 42, protocol 8 (min 8) — not paired with this Mac, "
         "refusing"},
        {"no credentials", [] {},
         [this](TestDevice& d) {
             auto message = hello(d);
             std::get<SignalMessage::Hello>(message.value).credentials.reset();
             return message;
         },
         "untrusted", false, "— not paired with this Mac, refusing"},
        {"signed for another challenge", [] {},
         [this](TestDevice& d) {
             // The made-up nonce has the 44 characters of a real one, so only its content is
             // wrong.
             return d.trust.hello(std::string(44, 'A'), "42", d.name, std::nullopt, 8, macKey());
         },
         "untrusted", false, "— not paired with this Mac, refusing"},
        {"version 7", [] {}, [this](TestDevice& d) { return hello(d, std::nullopt, 7); }, "update",
         true,
         "host: hello from Stranger, build 42, protocol 7 (min 8) — Stranger needs a newer "
         "Orvanta, refusing"},
        {"minimum 9", [] {},
         [this](TestDevice& d) {
             // The device half always sends the shared minimum; this one is signed by hand.
             auto message = hello(d, std::nullopt, 9);
             // The device isn't paired in this round, nor in the one with version 7. That the
             // answer is "update" and not "untrusted" shows that the versions are judged before
             // the pairing.
             auto& fields = std::get<SignalMessage::Hello>(message.value);
             fields.minimumVersion = 9;
             // The signature covers the minimum version too. Left as hello() made it, it wouldn't
             // match the changed field, and the round would test a bad signature instead of a
             // version.
             fields.credentials->signature = d.key->signature(SignedInput::hello(
                 d.challenge(), d.trust.nonce(), d.publicKey().x963Representation(), 9, 9, "42",
                 d.name, std::nullopt, macKey()));
             return message;
         },
         "update", true, "protocol 9 (min 9) — this Mac needs a newer Orvanta, refusing"},
        {"Screen Recording missing", [this] { screenRecording = false; },
         [this](TestDevice& d) {
             // Paired here so that the missing permission is the one ground left for a refusal.
             pair({&d});
             return hello(d);
         },
         "capture", true,
         "host: refusing Stranger — Screen Recording is not granted to this process"},
        {"Accessibility missing", [this] { accessibility = false; },
         [this](TestDevice& d) {
             pair({&d});
             return hello(d);
         },
         "input", true, "host: refusing Stranger — Accessibility is not granted to this process"},
        {"an update installing", [this] { server->updateGate.installing = true; },
         [this](TestDevice& d) {
             pair({&d});
             return hello(d);
         },
         "restarting", true,
         "host: Stranger turned away — an update is installing, the Host restarts"},
    };
    for (const auto& c : cases) {
        // Puts back what an earlier round changed before prepare() takes one thing away, so that
        // no round depends on its place in the table.
        screenRecording = accessibility = true;
        server->updateGate.installing = false;
        server->removeDevice(stranger.publicKey());
        int missing = 0;
        server->onPermissionMissing = [&] { ++missing; };
        c.prepare();
        run(10); // past the rate limit of the last case's line
        // Two rounds expect the same "not paired" text; without clearing, the later one could pass
        // on the earlier one's line.
        log.clear();
        connect(stranger);
        stranger.send(c.hello(stranger));
        run();
        const auto bye = stranger.bye();
        ASSERT_TRUE(bye) << c.name;
        EXPECT_EQ(bye->reason, c.reason) << c.name;
        // No other device caused the refusal, so the bye names none, and its signature is checked
        // below with an empty name as well.
        EXPECT_FALSE(bye->by) << c.name;
        EXPECT_EQ(bye->signature.has_value(), c.signedBye) << c.name;
        if (c.signedBye) {
            EXPECT_TRUE(
                stranger.trust.verifyBye(macPublicKey(), c.reason, std::nullopt, bye->signature))
                << c.name;
        }
        EXPECT_TRUE(stranger.closed()) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << ::testing::PrintToString(log.lines());
        // The callback runs once for a missing permission and not at all for the other refusals.
        EXPECT_EQ(missing, c.reason == "capture" || c.reason == "input" ? 1 : 0) << c.name;
        // A refusal leaves nothing behind: the machine stays idle and no answered hello is kept
        // for the connection.
        EXPECT_EQ(server->machine.state, Machine::State::idle) << c.name;
        EXPECT_TRUE(server->trust.answeredHello(stranger.host->id()) == nullptr) << c.name;
    }
}

TEST_F(HelloTest, FirstLinesThatAreNoHello) {
    struct Case {
        const char* name;
        Bytes sent;
        std::optional<std::string> line;
    };
    // Each entry fails at a later step than the one before: text that doesn't parse, a type that
    // isn't known because case counts ("Hello" is not "hello"), and a valid message of the wrong
    // type. The last never completes a line, so it is closed for its length alone and nothing is
    // logged.
    const Case cases[] = {
        {"not JSON", bytesOf("{\"type\":\n"),
         "host: unreadable hello (malformedMessage) — closing "
         "the connection"},
        {"unknown type", bytesOf("{\"type\":\"Hello\"}\n"),
         "host: unreadable hello (unknownMessage(type: \"Hello\")) — closing the connection"},
        {"a ping", bytesOf("{\"type\":\"ping\"}\n"),
         "host: the first message wasn't a hello — closing the connection"},
        {"4097 bytes without a line feed", Bytes(4097, ' '), std::nullopt},
    };
    for (const auto& c : cases) {
        run(10);
        log.clear();
        TestDevice device;
        connect(device);
        // Sent as raw bytes, past the encoder, which couldn't produce the malformed entries.
        device.device->sendSignal(c.sent);
        run();
        EXPECT_TRUE(device.closed()) << c.name;
        EXPECT_EQ(device.host->sent().size(), 1u) << c.name << ": only the challenge";
        const auto expected =
            c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{};
        EXPECT_EQ(log.lines(), expected) << c.name;
    }
}

TEST_F(HelloTest, APairedDeviceBeginsASession) {
    connect(phone);
    // The hello comes in two pieces, with the start of the next line behind it.
    const Bytes line = WireCodec::encodeSignal(hello(phone));
    const Bytes next = bytesOf("{\"type\":\"pi");
    phone.device->sendSignal(Bytes(line.begin(), line.begin() + 10));
    run();
    // Ten bytes hold no line feed yet, so the server must wait instead of judging half a hello.
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    Bytes rest(line.begin() + 10, line.end());
    rest.insert(rest.end(), next.begin(), next.end());
    phone.device->sendSignal(rest);
    run();

    EXPECT_TRUE(log.contains("host: hello from Phone, build 42, protocol 8 (min 8)"));
    EXPECT_TRUE(log.contains("host: client connected"));
    EXPECT_EQ(connectionChanges.back(), Connection::connected("Phone"));
    EXPECT_EQ(server->machine.state, Machine::State::negotiating);
    EXPECT_EQ(server->connection, phone.host);
    // What followed the hello's line feed belongs to the next message and has to be kept, or the
    // session would start in the middle of a line.
    EXPECT_EQ(server->lineBuffer, next);
    EXPECT_EQ(server->liveDeviceKey(), phone.publicKey().x963Representation());
    EXPECT_EQ(listener().txt("inUse"), "1");
    EXPECT_TRUE(server->pendingConnections.empty());

    // The peer is made for a device on the local network and asked for its offer.
    ASSERT_EQ(webrtc->peers->made.size(), 1u);
    EXPECT_TRUE(webrtc->peers->made[0].direct);
    EXPECT_FALSE(webrtc->peers->made[0].withIceServers);
    EXPECT_EQ(lastPeer()->calls, std::vector<std::string>{"offer"});
    lastPeer()->finishOffer("v=0 sdp");
    run();
    const auto messages = phone.received();
    // The challenge, the offer and the device list, in that order.
    ASSERT_EQ(messages.size(), 3u);
    const auto* offer = messages[1].as<SignalMessage::Offer>();
    ASSERT_TRUE(offer);
    EXPECT_TRUE(phone.trust.verifyOffer(macPublicKey(), "v=0 sdp", 8, 8, offer->signature));
    EXPECT_TRUE(messages[2].is<SignalMessage::DeviceList>());
    EXPECT_TRUE(log.contains("host: offer sent (7 bytes)"));
}

TEST_F(HelloTest, AHelloRenamesItsDevice) {
    phone.name = "Anna's Phone";
    connect(phone);
    sayHello(phone);
    EXPECT_EQ(server->devices.devices[0].name, "Anna's Phone");
    EXPECT_EQ(connectionChanges.back(), Connection::connected("Anna's Phone"));

    // A name another device holds stays the stored one.
    TestDevice other("Other");
    server->addDevice(other.publicKey(), "Other", std::nullopt);
    // Ends the phone's session first; otherwise the tablet would be told that the Mac is in use.
    server->disconnect("host", std::nullopt);
    // Differs from the phone's new name only in its capitals, so names are compared without regard
    // to case.
    tablet.name = "anna's phone";
    connect(tablet);
    sayHello(tablet);
    EXPECT_EQ(connectionChanges.back(), Connection::connected("Tablet"));
}

TEST_F(HelloTest, TheSameDeviceAgainReplacesItsSession) {
    connect(phone);
    sayHello(phone);
    const auto firstPeer = lastPeer();
    const auto firstConnection = phone.host;
    const ClientTrust firstTrust = phone.trust;

    // The key makes the device: a second TestDevice with the phone's key counts as the phone, on a
    // connection and with a trust of its own.
    TestDevice again("Phone");
    again.key = phone.key;
    again.trust = ClientTrust(phone.key);
    connect(again);
    sayHello(again);

    EXPECT_TRUE(log.contains("host: Phone replaces the current session"));
    EXPECT_EQ(firstPeer->calls.back(), "close");
    const auto bye = phone.bye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "replaced");
    // Names the device that took over, which here has the same name as the one replaced.
    EXPECT_EQ(bye->by, "Phone");
    EXPECT_TRUE(firstTrust.verifyBye(macPublicKey(), "replaced", "Phone", bye->signature));
    EXPECT_EQ(firstConnection->state(), SignalingConnection::State::cancelled);

    EXPECT_EQ(server->connection, again.host);
    EXPECT_EQ(server->machine.state, Machine::State::negotiating);
    EXPECT_EQ(webrtc->peers->made.size(), 2u);
    EXPECT_EQ(listener().txt("inUse"), "1");
}

TEST_F(HelloTest, AnotherDeviceIsToldTheMacIsInUse) {
    connect(phone);
    sayHello(phone);
    // A hello that leaves takeover out is treated like one that declines it: both are turned away
    // with the name of the connected device.
    for (const std::optional<bool> takeover : {std::optional<bool>(), std::optional<bool>(false)}) {
        TestDevice second("Tablet");
        second.key = tablet.key;
        second.trust = ClientTrust(tablet.key);
        connect(second);
        sayHello(second, takeover);
        const auto bye = second.bye();
        ASSERT_TRUE(bye);
        EXPECT_EQ(bye->reason, "in-use");
        EXPECT_EQ(bye->by, "Phone");
        EXPECT_TRUE(second.trust.verifyBye(macPublicKey(), "in-use", "Phone", bye->signature));
        EXPECT_TRUE(second.closed());
    }
    EXPECT_EQ(log.count("host: Tablet asks first — Phone is connected"), 2u);
    EXPECT_EQ(server->connection, phone.host);
}

TEST_F(HelloTest, TheSessionEndsWhenItsConnectionIsLost) {
    connect(phone);
    sayHello(phone);
    phone.host->fail("network down");
    run();
    EXPECT_TRUE(log.contains("host: connection failed: network down"));
    // The loss doesn't end everything at once. The Mac is advertised as free again while the
    // machine waits for the device to return; 60 s later it has given up and releases the virtual
    // display.
    EXPECT_EQ(server->machine.state, Machine::State::grace);
    EXPECT_EQ(listener().txt("inUse"), "0");
    EXPECT_EQ(connectionChanges.back(), Connection::waiting());
    run(60);
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    EXPECT_TRUE(log.contains("host: no client came back — releasing the virtual display"));
}

TEST_F(HelloTest, APeerThatCannotBeMadeClosesTheConnection) {
    // The hello itself is accepted here and the failure comes after it, so the connection must be
    // closed or the device would wait for an offer that can't come.
    webrtc->peers->unavailable = true;
    connect(phone);
    sayHello(phone);
    EXPECT_TRUE(log.contains("host: creating peer connection for client failed: "
                             "peerConnectionUnavailable — closing signaling socket"));
    EXPECT_TRUE(phone.closed());
}

} // namespace
} // namespace orvanta
