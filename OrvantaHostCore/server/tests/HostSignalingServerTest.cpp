/*
 * Follows a host signaling server from its making through start() to stop(), with WebRTC, the
 * clock and the surroundings replaced by fakes. start() loads the identity key and the device list
 * signed with it, logs how the host can be reached, and sets up WebRTC and the stale check.
 * Servers made in one test share the fixture's environment, so a key or file left by one is found
 * by the next, and several tests rely on that. The checks read the server's fields, the calls
 * noted by the fakes and the exact log lines.
 */
#include "OrvantaHostCore/server/HostSignalingServer.h"

#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaHostCore/testing/FakeWebRtc.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/transport/MemoryConnection.h"
#include "OrvantaKit/trust/IdentityKey.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/SecretStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

namespace orvanta {
namespace {

using Machine = ConnectionStateMachine;

// A key store that cannot be read, as before the first unlock.
class BrokenStore : public IdentityStore {
public:
    std::optional<Bytes> load() override {
        throw OrvantaError::keychain(DeviceIdentity::interactionNotAllowed);
    }
    void save(ByteView) override {
        throw OrvantaError::keychain(DeviceIdentity::interactionNotAllowed);
    }
    // These two don't throw, so what the host reports is the failure of the key itself.
    std::optional<std::string> savedMac() override { return std::nullopt; }
    void recordMac(std::string_view) override {}
};

// The fingerprint differs with each new key, so only its form is matched: 16 hex digits.
const std::regex readyLine("host: identity key ready \\(Keychain\\), fingerprint [0-9a-f]{16}");

class HostSignalingServerTest : public ::testing::Test {
protected:
    HostSignalingServerTest() {
        auto& e = fake.environment;
        // A store on files in the fake data folder rather than one in memory, so that a second
        // server finds the key the first one saved.
        e.identityStore = std::make_shared<KeychainIdentityStore>(
            std::make_shared<FileSecretStore>(e.dataFolder() / FileSecretStore::folderName),
            "host");
        // Fixed, so that servers made one after another run on the same Mac. A test changes it to
        // make the saved key another Mac's.
        e.machine = [] { return std::optional<std::string>("0123456789abcdef0123456789abcdef"); };
        // No encoder check is run here. The question whether the host is idle is kept instead, so
        // that a test can ask it at will.
        e.startHEVCCheck = [this](std::function<bool()> test) { idleTests.push_back(test); };
        // A host in a graphical login session of its own, as the owner runs it.
        e.loginSession = "0a1b-boot 100003";
    }

    std::shared_ptr<HostSignalingServer> make() {
        return HostSignalingServer::make(fake.environment, webrtc);
    }
    // A started server and the lines its start logged.
    std::shared_ptr<HostSignalingServer> started(std::vector<std::string>* lines = nullptr) {
        // Made before the capture begins, so that the lines hold nothing from the construction.
        auto server = make();
        Log::Capture log;
        server->start();
        if (lines != nullptr)
            *lines = log.lines();
        return server;
    }

    test::FakeEnvironment fake;
    std::shared_ptr<test::FakeWebRtc> webrtc = std::make_shared<test::FakeWebRtc>();
    std::vector<std::function<bool()>> idleTests;
};

TEST_F(HostSignalingServerTest, ConstructionMakesTheClipboardAndNothingElse) {
    // The key, the peer connection factory and the stale check wait for start(), so a caller can
    // make a server and set its handlers before anything happens.
    auto server = make();
    EXPECT_EQ(*fake.calls, std::vector<std::string>{"makeClipboard"});
    EXPECT_FALSE(server->identity);
    EXPECT_FALSE(server->factory);
    EXPECT_FALSE(server->staleCheck);
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    EXPECT_TRUE(server->lockSeen);
    EXPECT_EQ(server->holdLimit, 12.0);
    EXPECT_EQ(server->putBackLimit, 30.0);
    // Silence is counted from the making, so a new server doesn't begin as stale.
    EXPECT_EQ(server->lastActivity, fake.scheduler->clock()->now());
    EXPECT_EQ(server->updateGate, HostUpdateGate{});
    EXPECT_TRUE(webrtc->calls.empty());
}

TEST_F(HostSignalingServerTest, StartLogsTheIdentityAndTheReachAndSetsUpWebRtcInOrder) {
    std::vector<std::string> lines;
    auto server = started(&lines);
    // A first start has no device list and logs nothing about it, which leaves just the identity
    // and the reach.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], readyLine)) << lines[0];
    EXPECT_EQ(lines[1], "host: same Wi-Fi only — this build has no rendezvous address");
    ASSERT_TRUE(server->identity);
    EXPECT_FALSE(server->identityMovedHere);

    // The calls are compared in order. Field trials have to be set before the factory is made,
    // because WebRTC reads them while building its parts; set later they would have no effect.
    EXPECT_EQ(webrtc->calls, (std::vector<std::string>{"initialise", "encoders", "field trials",
                                                       "decoders", "peer connection factory"}));
    EXPECT_EQ(webrtc->trials,
              (std::map<std::string, std::string>{{"WebRTC-FrameDropper", "Disabled"},
                                                  {"WebRTC-Video-Pacing", "factor:8.0"}}));
    ASSERT_TRUE(server->factory);
    EXPECT_EQ(server->factory->peers, webrtc->peers);
    // There are no counts until the encoders report some. The five values differ so that a wrong
    // field would show: the third and the second, 3 and 2, are what the stats line gets.
    EXPECT_FALSE(server->factory->encoderCounts());
    webrtc->encoders->counts = VideoCodecs::EncoderCounts{1, 2, 3, 4, 5};
    EXPECT_EQ(server->factory->encoderCounts(), (VideoStatsLine::Encoder{3, 2}));
    EXPECT_EQ(idleTests.size(), 1u);

    // Starting twice changes nothing.
    server->start();
    // Still the 5 calls of the first start, so no second factory was made.
    EXPECT_EQ(webrtc->calls.size(), 5u);
}

TEST_F(HostSignalingServerTest, TheKeyOutlivesTheServer) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    // Nothing holds the first server after this line, so the second can get the same fingerprint
    // only from the store.
    started(&first);
    started(&second);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(std::regex_match(first[0], readyLine));
    EXPECT_EQ(first[0], second[0]);
}

TEST_F(HostSignalingServerTest, AKeyFromAnotherMacIsReplacedAndNoDeviceIsTrusted) {
    // This start makes the key on the first machine. Once the identifier changes, the next server
    // finds a key that isn't this Mac's.
    started();
    fake.environment.machine = [] {
        return std::optional<std::string>("fedcba9876543210fedcba9876543210");
    };
    int changes = 0;
    auto server = make();
    server->onDevicesChange = [&] { ++changes; };
    Log::Capture log;
    server->start();
    EXPECT_TRUE(server->identityMovedHere);
    EXPECT_TRUE(log.contains("host: the saved key was another Mac's (it can't sign here, or was "
                             "made on another Mac) — this Mac made its own; no device is trusted "
                             "until it pairs again"));
    // The handler is told once although no list was loaded, since the trust in earlier devices
    // ended with the old key.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(server->devicesStartedOver); // the file is not even looked at
}

TEST_F(HostSignalingServerTest, ABrokenKeyStoreLeavesTheHostRunningWithoutIdentity) {
    fake.environment.identityStore = std::make_shared<BrokenStore>();
    std::vector<std::string> lines;
    auto server = started(&lines);
    // The status in the first line is that of the error the broken store throws. The missing key
    // also decides the reach line, yet start() goes on to the factory and the stale check.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "host: identity key unavailable (keychain(status: -25308)) — pairing "
                         "can't start on this Mac",
                         "host: same Wi-Fi only — no identity key"}));
    EXPECT_FALSE(server->identity);
    EXPECT_TRUE(server->factory);
    EXPECT_TRUE(server->staleCheck && server->staleCheck->isActive());
}

TEST_F(HostSignalingServerTest, ReachLines) {
    struct Case {
        std::optional<std::string> url;
        bool identity;
        const char* line;
    };
    // Only the host name is shown, without port or path, and an address with no host falls back to
    // "the rendezvous". A missing key outweighs an address. The cases without a key come last
    // because the broken store, once put in, stays for the rest of the loop.
    const Case cases[] = {
        {std::nullopt, true, "host: same Wi-Fi only — this build has no rendezvous address"},
        {"https://rv.example.org:8443/base", true,
         "host: reachable from anywhere through rv.example.org"},
        {"https:/base", true, "host: reachable from anywhere through the rendezvous"},
        {"https://rv.example.org", false, "host: same Wi-Fi only — no identity key"},
        {std::nullopt, false, "host: same Wi-Fi only — no identity key"},
    };
    for (const auto& c : cases) {
        fake.environment.rendezvousURL = c.url;
        if (!c.identity)
            fake.environment.identityStore = std::make_shared<BrokenStore>();
        std::vector<std::string> lines;
        started(&lines);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
            << c.url.value_or("none");
    }
}

TEST_F(HostSignalingServerTest, DeviceListAtStart) {
    // Make the Mac's key, and a list of two devices signed with it.
    auto first = started();
    DeviceList list;
    list.version = 7;
    for (std::uint8_t n = 1; n <= 2; ++n) {
        const auto key = P256::PrivateKey::generate().publicKey();
        list.add(key, "Device " + std::to_string(n), DeviceKind::iPhone,
                 fake.scheduler->clock()->now());
    }
    // The same list with two signers: the server accepts it only when its own key signed it.
    const auto valid = SignedDeviceList::sign(list, *first->identity->key());
    const auto foreign = SignedDeviceList::sign(list, P256::PrivateKey::generate());
    const auto file = fake.environment.deviceListFile;
    // Whatever stands at the path is removed first. Otherwise a link there would be written
    // through to its target, and a folder could not be opened for writing.
    const auto write = [&](const std::string& text) {
        std::filesystem::remove_all(file);
        std::ofstream(file, std::ios::binary) << text;
    };

    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> lines; // after the identity line
        std::size_t devices;
        // True when the server begins with an empty list. The flag after it is set as well when
        // something stood at the path but could not be used, so a missing file gives the first
        // without the second.
        bool startedOver;
        bool unverifiable;
    };
    const std::string unreadable = " — no device is trusted until it pairs again";
    const Case cases[] = {
        {"no file", [&] { std::filesystem::remove_all(file); }, {}, 0, true, false},
        {"valid",
         [&] { write(textOf(WireCodec::writeJson(valid.toJson()))); },
         {"host: 2 paired device(s)"},
         2,
         false,
         false},
        {"not json",
         [&] { write("{not json"); },
         {"host: device list unreadable (malformedMessage)" + unreadable},
         0,
         true,
         true},
        {"signed by another key",
         [&] { write(textOf(WireCodec::writeJson(foreign.toJson()))); },
         {"host: device list unreadable (deviceListInvalid)" + unreadable},
         0,
         true,
         true},
        {"a folder",
         [&] {
             std::filesystem::remove_all(file);
             // Linux lets a folder be opened for reading but not read, which gives the error named
             // below.
             std::filesystem::create_directories(file);
         },
         {"host: the device list couldn't be read (Is a directory)" + unreadable},
         0,
         true,
         true},
        // Someone who could swap the list for a link to theirs is not followed.
        {"a link to a valid list",
         [&] {
             std::filesystem::remove_all(file);
             const auto elsewhere = file.parent_path() / "elsewhere.json";
             std::ofstream(elsewhere, std::ios::binary)
                 << textOf(WireCodec::writeJson(valid.toJson()));
             // The target is a list that would pass, so the link alone is the reason for refusing
             // it. The message is the system's text for ELOOP, which open() gives for a link under
             // O_NOFOLLOW.
             std::filesystem::create_symlink(elsewhere, file);
         },
         {"host: the device list couldn't be read (Too many levels of symbolic links)" +
          unreadable},
         0,
         true,
         true},
    };
    for (const auto& c : cases) {
        c.prepare();
        auto server = make();
        int changes = 0;
        server->onDevicesChange = [&] { ++changes; };
        Log::Capture log;
        server->start();
        auto lines = log.lines();
        ASSERT_GE(lines.size(), 2u) << c.name;
        // The first line is about the identity and the last about the reach. Without them only the
        // lines about the device list remain.
        lines.erase(lines.begin());
        lines.pop_back(); // the reach line
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(server->devices.devices.size(), c.devices) << c.name;
        EXPECT_EQ(server->devicesStartedOver, c.startedOver) << c.name;
        EXPECT_EQ(server->devicesUnverifiable, c.unverifiable) << c.name;
        // The handler hears of a list that can't be used, but not of a missing one, where no
        // paired device was lost.
        EXPECT_EQ(changes, c.unverifiable ? 1 : 0) << c.name;
        if (c.devices > 0) {
            EXPECT_EQ(server->devices, list) << c.name;
        }
    }
}

TEST_F(HostSignalingServerTest, HevcIdleTestFollowsSessionsAndWaitingConnections) {
    auto server = started();
    ASSERT_EQ(idleTests.size(), 1u);
    const auto& idle = idleTests[0];
    EXPECT_TRUE(idle());

    // The connection only has to stand in the list, so the work it hands out is thrown away.
    auto [waiting, device] = MemoryConnection::pair(false, [](std::function<void()>) {});
    server->pendingConnections.push_back(waiting);
    EXPECT_FALSE(idle());
    server->pendingConnections.clear();

    const Machine::State states[] = {Machine::State::negotiating, Machine::State::connecting,
                                     Machine::State::connected};
    for (auto state : states) {
        server->machine.state = state;
        EXPECT_FALSE(idle()) << Machine::text(state);
    }
    // In grace no device is connected, so the host counts as idle although the session could still
    // be taken up again.
    server->machine.state = Machine::State::grace;
    EXPECT_TRUE(idle());

    // From another thread the answer comes from the main thread.
    std::optional<bool> answer;
    // The probe waits for the main thread to answer, so this thread has to serve the posted work
    // first. Joining at once would leave both waiting for each other.
    std::thread probe([&] { answer = idle(); });
    while (!answer && fake.scheduler->waitForPosted(std::chrono::milliseconds(100))) {
    }
    probe.join();
    EXPECT_EQ(answer, true);

    // The stored question doesn't keep the server alive. Once the server is gone the answer is no,
    // so no encoder test would start on its behalf.
    server.reset();
    EXPECT_FALSE(idle());
}

TEST_F(HostSignalingServerTest, OffersH265OnlyWhenTheCheckSaidYesOnAnAppleProcessor) {
    struct Case {
        std::optional<bool> hevc;
        bool appleSilicon;
        std::vector<VideoCodecChoice::Format> formats;
    };
    using VideoCodecChoice::Format;
    // An answer not yet given counts as no, and a yes needs an Apple processor as well. H.264 is
    // offered in each case, and H.265 goes before it when both are.
    const Case cases[] = {
        {std::nullopt, true, {Format::h264}},
        {false, true, {Format::h264}},
        {true, false, {Format::h264}},
        {true, true, {Format::h265, Format::h264}},
    };
    for (const auto& c : cases) {
        std::optional<bool> answer;
        fake.environment.hevcEncodes = [&answer] { return answer; };
        fake.environment.isAppleSilicon = c.appleSilicon;
        auto server = started();
        // The formats are asked on every listing: a later answer of the check counts.
        answer = c.hevc;
        EXPECT_EQ(webrtc->encoderFormats(), c.formats);
        EXPECT_EQ(webrtc->decoderFormats(), c.formats);
    }
}

TEST_F(HostSignalingServerTest, StaleCheckRunsEverySessionStaleAfterOver2Point4) {
    auto server = started();
    // A session has to have begun, because a host without one is not timed out however long it is
    // quiet.
    server->machine.apply(Machine::Event::began());
    // Silent for 12 s at 5.5 s into the test: the check at 10 s is the first to see it.
    server->lastActivity = fake.scheduler->clock()->now() - std::chrono::milliseconds(6500);
    Log::Capture log;
    // The checks come every 5 s, which is 12 / 2.4. At 5 s the silence is 11.5 s and still
    // allowed; at 10 s it is 16.5 s.
    fake.scheduler->advance(9.99);
    EXPECT_FALSE(log.contains("host: client timed out — resetting session"));
    fake.scheduler->advance(0.01);
    EXPECT_EQ(log.count("host: client timed out — resetting session"), 1u);

    // The session went into its grace period; a quiet host is never timed out.
    EXPECT_EQ(server->machine.state, Machine::State::grace);
    log.clear();
    // Long enough to pass the whole grace period and many checks after it.
    fake.scheduler->advance(120);
    EXPECT_FALSE(log.contains("timed out"));
}

TEST_F(HostSignalingServerTest, ShownToWritesTheMarkerOnlyBetweenNoneAndSome) {
    fake.environment.loginSession = "1f0e-boot 100007";
    auto server = make();
    const auto marker = fake.environment.lockOwedFile;
    const auto content = [&] {
        std::ifstream in(marker);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // 65 bytes is the length of an uncompressed P-256 public key. The marker names the login
    // session that owes the lock, not the device.
    server->setShownTo(Bytes(65, 1));
    ASSERT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(content(), "1f0e-boot 100007");

    // Removed by hand, so that a second writing would show.
    std::filesystem::remove(marker);
    server->setShownTo(Bytes(65, 2)); // another key: nothing written
    EXPECT_FALSE(std::filesystem::exists(marker));

    // Put back by hand, since only a file that is there can show the removal.
    std::ofstream(marker) << "x";
    server->setShownTo(std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(marker));
    server->setShownTo(std::nullopt); // none again: nothing, and a missing file is no error

    // An empty key still owes a lock.
    server->setShownTo(Bytes{});
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(HostSignalingServerTest, AMarkerThatCannotBeWrittenIsLoggedOnce) {
    auto server = make();
    // A plain file takes the place of the data folder, so opening the marker below it fails with
    // "Not a directory". The failure is logged and does not reach the caller.
    std::filesystem::create_directories(fake.folder);
    std::ofstream(fake.environment.dataFolder()) << "a file where the folder should be";
    Log::Capture log;
    server->setShownTo(Bytes(65, 1));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "host: couldn't note the owed lock in lock-owed (Not a directory)"});
}

TEST_F(HostSignalingServerTest, StopUndoesTheStart) {
    auto server = started();
    // This connection posts its work to the scheduler, so that whatever the cancelling sets off
    // can be run below.
    auto [waiting, device] = MemoryConnection::pair(
        false, [this](std::function<void()> work) { fake.scheduler->post(std::move(work)); });
    server->pendingConnections.push_back(waiting);
    int removed = 0;
    // The list holds functions that undo a registration. stop() has to call them before emptying
    // it, or a source could go on calling into a stopped server.
    server->follows.push_back([&] { ++removed; });

    server->stop();
    EXPECT_TRUE(server->shuttingDown);
    EXPECT_FALSE(server->staleCheck);
    EXPECT_TRUE(server->pendingConnections.empty());
    EXPECT_EQ(waiting->state(), SignalingConnection::State::cancelled);
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(server->follows.empty());
    // Once the posted work has run nothing may be left waiting, since a leftover timer would still
    // act for a host that has stopped.
    fake.scheduler->runPending();
    EXPECT_EQ(fake.scheduler->pendingCount(), 0u);
}

} // namespace
} // namespace orvanta
