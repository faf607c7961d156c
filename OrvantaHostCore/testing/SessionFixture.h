#pragma once

#include "OrvantaHostCore/server/HandoverRequest.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaHostCore/testing/FakeHostPeer.h"
#include "OrvantaHostCore/testing/FakeWebRtc.h"
#include "OrvantaKit/trust/ClientTrust.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/transport/MemoryConnection.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/SecretStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvanta::test {

// A started server on a fake environment and fake WebRTC, with paired devices that say hello on
// in-memory connections and answer with their own signatures. Virtual time: nothing runs until
// the test pumps the scheduler.
class SessionFixture : public ::testing::Test {
protected:
    using Machine = ConnectionStateMachine;

    // One paired device: its identity, its half of the trust and, once it said hello, its end of
    // the signaling connection and the host's end.
    struct Device {
        std::string name;
        std::shared_ptr<P256::PrivateKey> key =
            std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate());
        ClientTrust trust{key};
        std::shared_ptr<MemoryConnection> end;
        std::shared_ptr<MemoryConnection> host;

        explicit Device(std::string n) : name(std::move(n)) {}
        P256::PublicKey publicKey() const { return key->publicKey(); }
    };

    SessionFixture() {
        auto& e = fake.environment;
        e.identityStore = std::make_shared<KeychainIdentityStore>(
            std::make_shared<FileSecretStore>(e.dataFolder() / FileSecretStore::folderName),
            "host");
        e.machine = [] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); };
        server = HostSignalingServer::make(fake.environment, webrtc);
        server->start();
        macKey = server->identity->key()->publicKey();
        for (auto* device : {&a, &b, &c})
            server->devices.add(device->publicKey(), device->name, DeviceKind::iPad,
                                fake.environment.clock->now());
    }

    void pump() { fake.scheduler->runPending(); }
    // Virtual time runs on until the waits the test left behind are over: a coroutine still
    // waiting on the scheduler would keep it, and through it the server, alive past the test.
    // The limit outlasts the display grace period (60 s) and the lock and display waits its end
    // starts; work still left then re-arms itself, and a test must end what runs it.
    void TearDown() override {
        EXPECT_TRUE(fake.scheduler->settle(leftWorkLimit))
            << "work the test left behind still re-arms itself after " << leftWorkLimit << " s";
    }
    static constexpr double leftWorkLimit = 120;
    void advance(double seconds) { fake.scheduler->advance(seconds); }

    // The device dials and says a valid hello; what the server does with it is the caller's.
    SessionTrust hello(Device& device, bool webSocket = false) {
        auto [end, host] = MemoryConnection::pair(
            webSocket, [scheduler = fake.scheduler](auto work) { scheduler->post(work); });
        end->start();
        host->start();
        device.end = end;
        device.host = host;
        const std::string challenge = "challenge-" + std::to_string(++challenges);
        const auto message =
            device.trust.hello(challenge, "test", device.name, std::nullopt,
                               ProtocolVersion::current, macKey->x963Representation());
        const auto* said = message.as<SignalMessage::Hello>();
        server->trust.rememberAnsweredHello(host->id(), challenge, said->credentials->nonce,
                                            said->credentials->key);
        return SessionTrust{challenge, said->credentials->nonce, device.publicKey()};
    }

    // The device's session begins; answers the peer made for it.
    std::shared_ptr<FakeHostPeer> begin(Device& device, bool webSocket = false) {
        const auto sessionTrust = hello(device, webSocket);
        const auto made = webrtc->peers->made.size();
        server->beginSession(device.host, device.name, sessionTrust, {}, false);
        pump();
        if (webrtc->peers->made.size() == made)
            return nullptr;
        return webrtc->peers->made.back().peer;
    }

    // Begins, offers, answers and opens "frames": a connected session.
    std::shared_ptr<FakeHostPeer> connect(Device& device) {
        auto peer = begin(device);
        peer->finishOffer(offerSdp);
        pump();
        say(device, device.trust.answer(answerSdp, std::nullopt));
        peer->finishAccept();
        peer->framesOpen = true;
        peer->onOpen();
        pump();
        return peer;
    }

    void say(Device& device, const SignalMessage& message) {
        sayRaw(device, WireCodec::encodeSignal(message));
    }
    void sayRaw(Device& device, const Bytes& bytes) {
        device.end->sendSignal(bytes);
        pump();
    }

    // Everything the host sent on the device's connection, decoded.
    std::vector<SignalMessage> heard(const Device& device) const {
        std::vector<SignalMessage> messages;
        for (const auto& sent : device.host->sent()) {
            Bytes line = sent;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            messages.push_back(WireCodec::decodeSignal(line));
        }
        return messages;
    }
    // The last bye the host sent the device, if any.
    std::optional<SignalMessage::Bye> lastBye(const Device& device) const {
        std::optional<SignalMessage::Bye> bye;
        for (const auto& message : heard(device)) {
            if (const auto* b = message.as<SignalMessage::Bye>())
                bye = *b;
        }
        return bye;
    }
    bool signedBye(const Device& device, const std::string& reason,
                   const std::optional<std::string>& by) const {
        const auto bye = lastBye(device);
        return bye && bye->reason == reason && bye->by == by &&
               device.trust.verifyBye(*macKey, reason, by, bye->signature);
    }
    bool closed(const Device& device) const {
        return device.host->state() == SignalingConnection::State::cancelled;
    }

    static inline const std::string offerSdp = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n";
    static inline const std::string answerSdp =
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 97\r\na=rtpmap:97 H264/90000\r\n"
        "a=fingerprint:sha-256 AA:BB\r\n";

    FakeEnvironment fake;
    std::shared_ptr<FakeWebRtc> webrtc = std::make_shared<FakeWebRtc>();
    std::shared_ptr<HostSignalingServer> server;
    std::optional<P256::PublicKey> macKey;
    Device a{"Alice's iPad"};
    Device b{"Bob's iPhone"};
    Device c{"Carol's Mac"};
    int challenges = 0;
};

} // namespace orvanta::test
