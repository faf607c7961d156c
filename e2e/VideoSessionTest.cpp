/*
 * Tests the host's video path end to end: the engine runs in the test's own process, and a test
 * phone reaches it over loopback signaling and WebRTC. A test calls startHost, which starts the
 * server and learns its port from the log, and then connect, which takes the phone through the
 * handshake with that port and identity. Pictures, where a test wants them, come from
 * feedUntilDecoded or from the simulated desktop. Results are read from the phone's counts and
 * from captured log lines, so the wording of those lines is part of what is tested.
 */
#include "e2e/LocalNetwork.h"
#include "tools/testdevice/InProcessHost.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaHostCore/environment/DesktopBinding.h"
#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/intake/HostListener.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/QtScheduler.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/video/LiveCodecs.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaVideo/frame/MovingPattern.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/MachineIdentifier.h"
#include "platform/linux/SecretStore.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

namespace orvanta {

namespace LiveCodecs {
// Names the codec a check leads to in the loss test's names.
void PrintTo(Check check, std::ostream* out) {
    *out << (check == Check::yes ? "H.265" : "H.264");
}
} // namespace LiveCodecs

namespace {

using testdevice::SessionDevice;

// The engine in this process with the live codecs (the H.265 check fixed by "hevcCheck"), the
// webrtcbin stack on loopback and a listener without an advert, over a data folder of its own
// that trusts one "sharp" device. The picture is fed in as the capture would feed it, or comes
// from the simulated desktop's capture.
class HostVideoSessionTest : public ::testing::Test {
protected:
    // A skip here leaves root empty and server null. gtest still runs TearDown, which is why that
    // checks both.
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvanta-video-XXXXXX").string();
        // mkdtemp replaces the six X's in the buffer itself, so pattern has to be writable and
        // holds the folder's real name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        // The server goes first, so the data folder isn't deleted under a running host.
        if (server) {
            server->stop();
            server.reset();
        }
        // Given an error_code, remove_all reports a failure there instead of throwing, so a folder
        // that can't be deleted doesn't fail the test.
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }

    // Fills in an environment, starts the server on it and leaves port set for connect. Without a
    // desktop nothing is bound as a picture source, and a test has to feed frames itself or go
    // without.
    void startHost(LiveCodecs::Check check, std::shared_ptr<SimDesktop> desktop = nullptr) {
        const auto data = root / "Orvanta Host";
        std::filesystem::create_directories(data);
        HostEnvironment e = testdevice::inProcessHostEnvironment(data);
        e.screenRecordingGranted = [] { return true; };
        LiveCodecs::bind(e, check);
        if (desktop)
            bindSim(e, desktop);
        // The key is loaded from, or made in, the store the server is given below, so the phone
        // can check the host against it. It must exist before the device list, which is written
        // with it, and the list must name the phone before the server starts.
        identity.emplace(
            DeviceIdentity::loadOrCreate(*e.identityStore, false, MachineIdentifier::read()));
        testdevice::writeDeviceList(e.deviceListFile, *identity->key(), {&phone.signaling()});

        server = HostSignalingServer::make(
            e, WebRtcStack::webrtcbin(e.scheduler, e.clock, {"127.0.0.1"}));
        server->start();
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                // The two lines are awaited together, with no order assumed between them. The
                // second one carries the port read below.
                return log.contains("video: HEVC check: ") &&
                       log.contains("host: listening on port ");
            },
            10));
        // Group 1 holds the digits up to the comma: "host: listening on port 40110," gives 40110.
        // If several lines match, the last one wins.
        static const std::regex listening("host: listening on port ([0-9]+),");
        for (const auto& line : log.lines()) {
            std::smatch match;
            if (std::regex_search(line, match, listening))
                port = static_cast<std::uint16_t>(std::stoi(match[1]));
        }
        // Port 0 is the value before any line matched, so it means that the port wasn't found.
        ASSERT_NE(port, 0);
    }

    // Follows the signaling order: the challenge is read before the hello is sent, and the offer
    // is read against the host's public key before the answer. The session counts as up once four
    // data channels are open, and the host must have a peer by then, since feedUntilDecoded takes
    // its video source from it.
    void connect(ClientScreen screen = {390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt}) {
        ASSERT_TRUE(phone.signaling().connect("127.0.0.1", port));
        ASSERT_TRUE(phone.signaling().readChallenge());
        phone.signaling().sendHello(identity->key()->publicKey().x963Representation());
        ASSERT_TRUE(phone.readOffer(identity->key()->publicKey()));
        phone.answer(screen);
        ASSERT_TRUE(phone.pumpUntil([&] { return phone.answerer().openLabels().size() == 4; }));
        ASSERT_TRUE(server->peer);
    }

    // Feeds 640×360 frames at about 60 a second, as the capture queue will, until the device has
    // decoded `pictures` of them.
    bool feedUntilDecoded(int pictures) {
        // ASSERT macros need a function returning void, so a missing peer or source is told as
        // false and the caller asserts on it.
        if (!server->peer)
            return false;
        const auto source = server->peer->videoSource();
        if (!source)
            return false;
        std::atomic<bool> done = false;
        // The thread holds done and source by reference, so it must be joined before this function
        // returns. The running index makes each picture differ from the last.
        std::thread capture([&] {
            for (int index = 0; !done; ++index) {
                source->deliver(MovingPattern::frame(
                    640, 360, index, std::chrono::steady_clock::now().time_since_epoch().count()));
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
        // The phone is pumped on the test's thread while the other one feeds. After 30 seconds
        // this gives up with false, and the two lines below stop the feeder in either case.
        const bool decoded =
            phone.pumpUntil([&] { return phone.answerer().decodedFrames() >= pictures; }, 30);
        done = true;
        capture.join();
        return decoded;
    }

    // Declared first, so it captures before the other members are built and is destroyed after
    // them.
    Log::Capture log;
    std::filesystem::path root;
    SessionDevice phone{"Phone", nullptr, "sharp"};
    std::optional<DeviceIdentity> identity;
    std::shared_ptr<HostSignalingServer> server;
    std::uint16_t port = 0;
};

// No desktop is bound and nothing is fed, so the route comes up but no picture follows. The wait
// is measured from the phone's own picture clock, not from the start of the test, and only its
// lower bound is checked: giving up before pictureWait has passed fails.
TEST_F(HostVideoSessionTest, WithoutAPictureTheDeviceGivesUpFifteenSecondsAfterTheRoute) {
    startHost(LiveCodecs::Check::no);
    connect();
    ASSERT_TRUE(phone.decision());
    EXPECT_TRUE(phone.attempt()->connected());
    ASSERT_TRUE(phone.attempt()->pictureClock);
    const double routeAt = *phone.attempt()->pictureClock;

    const auto decided = phone.pace();
    EXPECT_GE(SessionDevice::now() - routeAt, ConnectAttempt::pictureWait);
    EXPECT_EQ(decided,
              ConnectAttempt::Decision{ConnectAttempt::GiveUp{ConnectAttempt::Failure::noPicture}});
}

TEST_F(HostVideoSessionTest, WhereTheCheckSaysYesASharpDeviceGetsH265) {
    startHost(LiveCodecs::Check::yes);
    connect();
    EXPECT_NE(phone.offer()->find("H265/90000"), std::string::npos);
    EXPECT_TRUE(log.contains("video: H.265 (this Mac and Phone can)"));
    ASSERT_TRUE(feedUntilDecoded(100)) << phone.answerer().decodedFrames() << " pictures";
    // The picture settles the device's attempt.
    EXPECT_EQ(phone.decision(), ConnectAttempt::Decision{ConnectAttempt::Done{}});
    EXPECT_TRUE(log.contains("video: H.265 encoder started at 640×360, up to 60 frames a second — "
                             "VideoToolbox has no hardware encoder at this size: software, slow"));
    // The H.265 count equals the count over all codecs, so no picture came in another one.
    EXPECT_EQ(phone.answerer().decodedFrames("H265"), phone.answerer().decodedFrames());
    const auto picture = phone.answerer().lastPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 640);
    EXPECT_EQ(picture->height(), 360);
}

// The opposite case: H.265 must be missing from the offer itself, so the phone has no choice to
// make, and the decoded pictures must be H.264.
TEST_F(HostVideoSessionTest, WhereTheCheckSaysNoOnlyH264IsOffered) {
    startHost(LiveCodecs::Check::no);
    connect();
    EXPECT_EQ(phone.offer()->find("H265"), std::string::npos);
    EXPECT_TRUE(log.contains("video: H.264 — this Mac can't encode HEVC in hardware"));
    ASSERT_TRUE(feedUntilDecoded(30)) << phone.answerer().decodedFrames() << " pictures";
    EXPECT_EQ(phone.answerer().videoEncoding(), "H264");
    EXPECT_TRUE(log.contains("video: H.264 encoder started at 640×360, up to 60 frames a second"));
}

// Takes picture and sound from the simulated desktop's capture instead of feedUntilDecoded. Each
// picture carries a counter mark that the phone reads back, which shows that pictures arrive
// legible and in order. The tone may be off by 22 Hz, so 418 to 462 passes.
TEST_F(HostVideoSessionTest, TheDesktopsPictureAndSoundReachTheDevice) {
    startHost(LiveCodecs::Check::no, SimDesktop::make());
    // 1180×820 points at scale 2 make the 2360×1640 pixels expected of the capture and of the
    // decoded picture below.
    connect(ClientScreen{1180, 820, 2.0, 1180, 820, std::nullopt});
    const auto& device = phone.answerer();
    // A run of changing pictures: the box slides and the mark counts on every one.
    ASSERT_TRUE(phone.pumpUntil(
        [&] {
            // One unreadable picture also ends the wait, so the check after it fails at once
            // rather than after 40 seconds.
            return device.unreadPictures() > 0 ||
                   (device.seen().size() >= 120 && device.sound().decoded >= 10);
        },
        40))
        << device.decodedFrames() << " pictures decoded, " << device.seen().size()
        << " marks read, " << device.sound().decoded << " sound packets decoded";
    ASSERT_EQ(device.unreadPictures(), 0) << "of " << device.decodedFrames() << " pictures";
    EXPECT_TRUE(log.contains("host: video capture started (2360×1640 @60fps), sound on"));
    const auto picture = device.lastPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 2360);
    EXPECT_EQ(picture->height(), 1640);
    const auto seen = device.seen();
    std::set<std::uint32_t> counters;
    // A picture fed again while the screen holds still comes again with its own counter.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The set keeps each counter once, while the comparison below lets equal neighbours pass
        // and fails only on a step back.
        counters.insert(seen[i].counter);
        if (i > 0) {
            EXPECT_GE(seen[i].counter, seen[i - 1].counter) << "at mark " << i;
        }
    }
    // Repeats are allowed for: of the 120 marks waited for at least, 20 may be repeats and 100
    // distinct ones still remain.
    EXPECT_GE(counters.size(), 100u);
    EXPECT_EQ(device.sound().frames, 960u);
    EXPECT_EQ(device.sound().channels, 2u);
    // The simulated desktop's tone, as the device hears it.
    EXPECT_NEAR(device.sound().hertz, 440, 22);
}

// A packet lost on the way: the device shows nothing until a key frame, asks the host for one,
// and the pictures after it are whole again. In both codecs, at the desktop's full size.
class HostVideoLossTest : public HostVideoSessionTest,
                          public ::testing::WithParamInterface<LiveCodecs::Check> {};

TEST_P(HostVideoLossTest, AfterALostPacketTheKeyFrameTheDeviceAsksForMendsThePicture) {
    startHost(GetParam(), SimDesktop::make());
    connect(ClientScreen{1180, 820, 2.0, 1180, 820, std::nullopt});
    const auto& device = phone.answerer();
    ASSERT_TRUE(phone.pumpUntil([&] { return device.seen().size() >= 10; }, 40))
        << device.decodedFrames() << " pictures decoded";
    // Both counts are taken before the loss, so the wait below can't be met by key frames or
    // pictures that came earlier. With 12 marks read so far, it needs 22 and at least one new key
    // frame.
    const int keyFrames = device.keyFramesReceived();
    const auto before = device.seen().size();
    phone.answerer().loseVideoPacket();
    ASSERT_TRUE(phone.pumpUntil(
        [&] {
            return device.keyFramesReceived() > keyFrames && device.seen().size() >= before + 10;
        },
        40))
        << device.keyFramesReceived() - keyFrames << " key frames and "
        << device.seen().size() - before << " pictures since the loss";
    // This count covers the whole run, so a garbled picture shown between the loss and the key
    // frame fails here, even though later ones are whole.
    EXPECT_EQ(device.unreadPictures(), 0) << "of " << device.decodedFrames() << " pictures";
}

INSTANTIATE_TEST_SUITE_P(Codecs, HostVideoLossTest,
                         ::testing::Values(LiveCodecs::Check::no, LiveCodecs::Check::yes),
                         [](const auto& info) {
                             // gtest takes only letters, digits and underscores in a test name, so
                             // the dot that PrintTo writes for the parameter is left out here.
                             return info.param == LiveCodecs::Check::yes ? "H265" : "H264";
                         });

} // namespace
} // namespace orvanta
