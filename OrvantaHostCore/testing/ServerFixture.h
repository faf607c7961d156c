#pragma once

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaHostCore/testing/FakeHostPeer.h"
#include "OrvantaHostCore/testing/FakeListener.h"
#include "OrvantaKit/trust/ClientTrust.h"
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

// A WebRTC stack whose peers are FakeHostPeers.
class FakePeersStack : public WebRtcStack {
public:
    std::shared_ptr<FakePeerConnectionFactory> peers =
        std::make_shared<FakePeerConnectionFactory>();

    void initialise() override {}
    std::shared_ptr<VideoCodecs::EncoderFactory> makeEncoderFactory(VideoCodecs::Formats,
                                                                    MakeHEVCEncoder) override {
        return nullptr;
    }
    void initFieldTrials(const std::map<std::string, std::string>&) override {}
    std::shared_ptr<VideoCodecs::DecoderFactory> makeDecoderFactory(VideoCodecs::Formats,
                                                                    MakeHEVCDecoder) override {
        return nullptr;
    }
    std::shared_ptr<PeerConnectionFactory>
    makePeerConnectionFactory(std::shared_ptr<VideoCodecs::EncoderFactory>,
                              std::shared_ptr<VideoCodecs::DecoderFactory>) override {
        return peers;
    }
};

// A device on a connection in memory: its half of the session proofs, and both ends, so a test
// sees what the host sent (the host end's `sent`) and whether the host closed it.
struct TestDevice {
    explicit TestDevice(std::string deviceName = "Device") : name(std::move(deviceName)) {}

    std::string name;
    std::shared_ptr<const IdentityKey> key =
        std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate());
    ClientTrust trust{key};
    std::shared_ptr<MemoryConnection> host;
    std::shared_ptr<MemoryConnection> device;

    P256::PublicKey publicKey() const { return key->publicKey(); }

    // Every message the host sent, decoded.
    std::vector<SignalMessage> received() const {
        std::vector<SignalMessage> messages;
        for (const auto& bytes : host->sent()) {
            Bytes line = bytes;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            messages.push_back(WireCodec::decodeSignal(line));
        }
        return messages;
    }
    std::string challenge() const {
        const auto messages = received();
        if (messages.empty() || !messages[0].is<SignalMessage::Challenge>())
            return "";
        return messages[0].as<SignalMessage::Challenge>()->nonce;
    }
    // The last message the host sent, when it is a bye.
    std::optional<SignalMessage::Bye> bye() const {
        const auto messages = received();
        if (messages.empty() || !messages.back().is<SignalMessage::Bye>())
            return std::nullopt;
        return *messages.back().as<SignalMessage::Bye>();
    }
    bool closed() const { return host->state() == SignalingConnection::State::cancelled; }

    void send(const SignalMessage& message) {
        device->sendSignal(WireCodec::encodeSignal(message));
    }
};

// A started server on a fake environment: virtual time, a fake listener, fake peers, a Mac key
// in a fresh store, both permissions granted.
class ServerFixture : public ::testing::Test {
protected:
    ServerFixture() {
        auto& e = fake.environment;
        e.identityStore = std::make_shared<KeychainIdentityStore>(
            std::make_shared<FileSecretStore>(e.dataFolder() / FileSecretStore::folderName),
            "host");
        e.machine = [] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); };
        e.screenRecordingGranted = [this] { return screenRecording; };
        e.accessibilityGranted = [this] { return accessibility; };
        e.makeListener = [this](bool) {
            auto made = std::make_shared<FakeListener>();
            listeners.push_back(made);
            return made;
        };
        e.macKind = [this] { return kind; };
        e.observeSleep = [this](std::function<void(bool)> handler) {
            sleep = std::move(handler);
            return std::function<void()>([] {});
        };
    }

    void start() {
        server = HostSignalingServer::make(fake.environment, webrtc);
        server->onConnectionChange = [this](const HostStatus::Connection& c) {
            connectionChanges.push_back(c);
        };
        server->start();
        run();
    }
    void run(double seconds = 0) { fake.scheduler->advance(seconds); }
    // Virtual time runs on until the waits the test left behind are over: a coroutine still
    // waiting on the scheduler would keep it, and through it the server, alive past the test.
    void TearDown() override { fake.scheduler->settle(leftWorkLimit); }
    static constexpr double leftWorkLimit = 60;

    FakeListener& listener() { return *listeners.back(); }
    Bytes macKey() const { return server->identity->key()->publicKey().x963Representation(); }
    P256::PublicKey macPublicKey() const { return server->identity->key()->publicKey(); }

    // Lists the devices as paired, as pairing would.
    void pair(const std::vector<TestDevice*>& list) {
        for (auto* device : list)
            ASSERT_TRUE(server->addDevice(device->publicKey(), device->name, DeviceKind::iPhone));
    }

    // Connects the device from `address` and lets the host send its challenge.
    void connect(TestDevice& device, const std::string& address = "127.0.0.1") {
        auto [host, end] =
            MemoryConnection::pair(false, [scheduler = fake.scheduler](std::function<void()> work) {
                scheduler->post(std::move(work));
            });
        host->setRemoteEndpoint({address, 50000});
        device.host = host;
        device.device = end;
        end->start();
        server->acceptConnection(host);
        run();
    }
    // A hello signed with the device's key over this connection's challenge.
    SignalMessage hello(TestDevice& device, std::optional<bool> takeover = std::nullopt,
                        std::int64_t version = 8) {
        return device.trust.hello(device.challenge(), "42", device.name, takeover, version,
                                  macKey());
    }
    void sayHello(TestDevice& device, std::optional<bool> takeover = std::nullopt) {
        device.send(hello(device, takeover));
        run();
    }

    FakeEnvironment fake;
    std::shared_ptr<FakePeersStack> webrtc = std::make_shared<FakePeersStack>();
    std::shared_ptr<HostSignalingServer> server;
    std::vector<std::shared_ptr<FakeListener>> listeners;
    std::vector<HostStatus::Connection> connectionChanges;
    std::function<void(bool)> sleep;
    std::optional<MacKind> kind = MacKind::Case::mini;
    bool screenRecording = true;
    bool accessibility = true;
    Log::Capture log;
};

} // namespace orvanta::test
