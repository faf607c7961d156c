#include "OrvantaHostCore/capture/ScreenStreamer.h"
#include "OrvantaHostCore/capture/SessionCapture.h"
#include "OrvantaHostCore/environment/DesktopBinding.h"
#include "OrvantaHostCore/environment/DisplayLists.h"
#include "OrvantaHostCore/testing/SessionFixture.h"
#include "platform/sim/SimDesktop.h"

#include <algorithm>

namespace orvanta {
namespace {

// A session whose display and capture are the simulated desktop's, on virtual time.
class DisplayWork : public test::SessionFixture {
protected:
    DisplayWork() {
        // The fixture's server was made before the desktop was bound: make it again on it.
        server->stop();
        bindSim(fake.environment, sim);
        SessionCapture::bind(fake.environment, sim, SessionCapture::onMainThread(fake.scheduler));
        // The fake device says nothing; these sessions outlast the silence limit.
        fake.environment.sessionStaleAfter = 1e6;
        server = HostSignalingServer::make(fake.environment, webrtc);
        server->onPermissionMissing = [this] { ++permissionMissing; };
        server->start();
        for (auto* device : {&a, &b, &c})
            server->devices.add(device->publicKey(), device->name, DeviceKind::iPad,
                                fake.environment.clock->now());
    }

    // A session still streaming re-arms its capture's frames and repeats for as long as it
    // runs: the Mac ends it, so the work left behind can run out.
    void TearDown() override {
        if (server->machine.isLive())
            server->disconnect("host");
        SessionFixture::TearDown();
    }

    // A connected session whose device asks for a display of that size.
    std::shared_ptr<test::FakeHostPeer> session(double width = 1180, double height = 820) {
        auto peer = connect(a);
        peer->onClientScreen(width, height, std::make_pair(width, height));
        advance(0.5);
        return peer;
    }

    std::size_t called(const test::FakeHostPeer& peer, const std::string& what) const {
        return static_cast<std::size_t>(std::count(peer.calls.begin(), peer.calls.end(), what));
    }

    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    Log::Capture log;
    int permissionMissing = 0;
};

TEST_F(DisplayWork, StreamsAVirtualDisplayInTheDevicesShape) {
    const auto peer = session();
    const auto made = sim->virtualDisplays();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].descriptor->maxPixelsWide, 3400u);
    EXPECT_NEAR(made[0].descriptor->sizeInMillimeters.width, 272.47, 0.005);
    EXPECT_NEAR(made[0].descriptor->sizeInMillimeters.height, 189.35, 0.005);
    EXPECT_EQ(server->virtualDisplayID, made[0].id);
    EXPECT_EQ(server->displayID, made[0].id);
    EXPECT_TRUE(log.contains("host: video capture started (2360×1640 @60fps), sound off"));
    EXPECT_EQ(sim->runningCaptures(), 1u);
    EXPECT_EQ(server->pixelWidth, 1180);
    // The connecting hold starts with the picture and ends once no window has to come over.
    EXPECT_EQ(called(*peer, "arranging true -"), 1u);
    EXPECT_EQ(called(*peer, "arranging false -"), 1u);
    EXPECT_EQ(server->pictureHold, PictureHold::none);

    // A size the display can't take in place: it is rebuilt and the picture starts again.
    peer->onClientScreen(1800, 1000, std::make_pair(1800.0, 1000.0));
    advance(1);
    EXPECT_TRUE(log.contains(
        "host: can't reshape the virtual display to 1800×1000 pt in place — rebuilding it"));
    const auto rebuilt = sim->virtualDisplays();
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_NE(rebuilt[0].id, made[0].id);
    EXPECT_EQ(server->virtualDisplaySize, (Size{1800, 1000}));
    EXPECT_TRUE(log.contains("host: video capture started (3600×2000 @60fps)"));
    EXPECT_EQ(sim->runningCaptures(), 1u) << "the old capture stopped";

    // The end of the session gives the display up.
    peer->onBye();
    advance(4);
    EXPECT_TRUE(sim->virtualDisplays().empty());
    EXPECT_EQ(server->virtualDisplayID, 0u);
    EXPECT_TRUE(log.contains("host: the device's display went after 0.0"));
    EXPECT_EQ(sim->runningCaptures(), 0u);
}

TEST_F(DisplayWork, ADisplayMissingFromTheCaptureIsTriedAgainWhileOnline) {
    const auto peer = session(640, 480);
    const DisplayID id = server->virtualDisplayID;
    sim->setCapturable(id, false);
    sim->stopCaptures("the display went to sleep");
    advance(60.5);
    const std::string missing = "host: no display to capture (display " + std::to_string(id) + ")";
    EXPECT_EQ(log.count(missing), 30u);
    EXPECT_TRUE(log.contains("host: starting the capture again (try 1)"));
    EXPECT_TRUE(log.contains("host: starting the capture again (try 30)"));
    EXPECT_TRUE(server->machine.isLive()) << "a display still online keeps the session";

    // Offline, the next failed try ends the session.
    sim->setOnline(id, false);
    advance(2.5);
    EXPECT_TRUE(log.contains("host: the capture can't start again — display " + std::to_string(id) +
                             " is offline"));
    EXPECT_TRUE(log.contains("host: ending the session (capture)"));
    EXPECT_FALSE(server->machine.isLive());
    EXPECT_EQ(permissionMissing, 0);
}

TEST_F(DisplayWork, ScreenRecordingSwitchedOffEndsTheSession) {
    session();
    sim->setScreenRecording(false);
    advance(2.5);
    EXPECT_TRUE(log.contains("host: the capture can't start again — Screen Recording is off"));
    EXPECT_EQ(permissionMissing, 1);
    EXPECT_TRUE(log.contains("host: ending the session (capture)"));
    EXPECT_FALSE(server->machine.isLive());
}

TEST_F(DisplayWork, AnAlwaysMirroredDisplayGivesWayToTheWholeScreen) {
    auto script = sim->scene().virtualDisplays;
    script.mirrorNew = true;
    sim->scriptVirtualDisplays(script);
    session();
    EXPECT_EQ(log.count("host: macOS mirrored the device's display (a saved Displays setting) — a "
                        "fresh identity"),
              2u);
    EXPECT_EQ(log.count("host: macOS mirrors every new display — streaming the whole screen"), 1u);
    EXPECT_EQ(server->virtualDisplayID, 0u);
    EXPECT_TRUE(log.contains("host: video capture started (1920×1080 @60fps)"));
    EXPECT_EQ(DisplayLists::currentVirtualDisplaySerial(*fake.environment.settings), 0x4F560004u);
}

TEST_F(DisplayWork, NoVirtualDisplayStreamsTheMainDisplayWithoutHolding) {
    auto script = sim->scene().virtualDisplays;
    script.present = false;
    sim->scriptVirtualDisplays(script);
    const auto peer = session();
    EXPECT_TRUE(log.contains("host: virtual display FAILED: private CGVirtualDisplay API not "
                             "present on this OS — streaming the physical display"));
    EXPECT_TRUE(log.contains("host: video capture started (1920×1080 @60fps)"));
    EXPECT_EQ(called(*peer, "arranging true -"), 0u);
}

TEST_F(DisplayWork, HoldsEndByTheirOwnEventOrTheLimit) {
    const auto peer = session(640, 480);
    auto& s = *server;
    s.holdPictureForUnlock();
    s.setArrangingHold(false);
    EXPECT_EQ(s.pictureHold, PictureHold::unlocking) << "only an arranging hold ends so";
    s.endPictureHold(PictureHold::unlocking);

    s.startConnectingHold();
    s.setArrangingHold(true, "Notes");
    EXPECT_EQ(s.pictureHold, PictureHold::arranging);
    EXPECT_TRUE(log.contains("host: bringing windows over — the picture holds"));
    EXPECT_EQ(called(*peer, "arranging true Notes"), 1u);
    s.setArrangingHold(false);
    EXPECT_EQ(s.pictureHold, PictureHold::none);
    EXPECT_TRUE(log.contains("host: windows in place — the picture goes on"));

    // Two holds within the limit: only the newer one's limit ends a hold.
    s.holdPictureForUnlock();
    advance(6);
    s.endPictureHold(PictureHold::unlocking);
    s.setArrangingHold(true);
    advance(6.5);
    EXPECT_EQ(s.pictureHold, PictureHold::arranging) << "the older limit passed without effect";
    advance(6);
    EXPECT_EQ(s.pictureHold, PictureHold::none);
    EXPECT_EQ(called(*peer, "arranging false -"), 3u);
}

} // namespace
} // namespace orvanta
