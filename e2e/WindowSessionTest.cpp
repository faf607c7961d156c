/*
 * Tests what happens to a desktop window over one session: it goes to the phone's display when its
 * app launches, and returns to its old place when the phone says goodbye. The engine runs in the
 * test's process on a simulated desktop, which the test both changes and inspects directly.
 * startHost must come before connect, which needs its port and identity. Progress is followed
 * through captured log lines and the host's state file.
 */
#include "e2e/LocalNetwork.h"
#include "tools/testdevice/InProcessHost.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaHostCore/environment/DesktopBinding.h"
#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/video/LiveCodecs.h"
#include "OrvantaKit/support/Log.h"
#include "platform/linux/MachineIdentifier.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace orvanta {
namespace {

using testdevice::SessionDevice;

// The engine in this process on the simulated desktop with its covers and window half, the
// webrtcbin stack on loopback, and one trusted device whose display is small enough to encode
// quickly.
class HostWindowSessionTest : public ::testing::Test {
protected:
    // When skipped, root stays empty and server null, and TearDown passes over both.
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvanta-windows-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        if (server) {
            server->stop();
            server.reset();
        }
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }

    // Puts the simulated desktop, its covers and the H.264 choice into the environment, then
    // starts the server and reads its port from the log. The device list is written before the
    // start, with the phone already in it.
    void startHost() {
        const auto data = root / "Orvanta Host";
        std::filesystem::create_directories(data);
        environment = testdevice::inProcessHostEnvironment(data);
        // A reference, so the settings below land in the member that hostState later reads its
        // file path from.
        auto& e = environment;
        e.screenRecordingGranted = [] { return true; };
        e.loginSession = "windows-e2e";
        LiveCodecs::bind(e, LiveCodecs::Check::no);
        bindSim(e, sim);
        bindCovers(e, sim->services());
        identity.emplace(
            DeviceIdentity::loadOrCreate(*e.identityStore, false, MachineIdentifier::read()));
        testdevice::writeDeviceList(e.deviceListFile, *identity->key(), {&phone.signaling()});
        server = HostSignalingServer::make(
            e, WebRtcStack::webrtcbin(e.scheduler, e.clock, {"127.0.0.1"}));
        server->start();
        ASSERT_TRUE(e2e::waitUntil([&] { return log.contains("host: listening on port "); }, 10));
        static const std::regex listening("host: listening on port ([0-9]+),");
        for (const auto& line : log.lines()) {
            std::smatch match;
            if (std::regex_search(line, match, listening))
                port = static_cast<std::uint16_t>(std::stoi(match[1]));
        }
        ASSERT_NE(port, 0);
    }

    // Ends later than the four open channels: it also waits for video capture to start. The tests
    // rely on that, because the virtual display is looked up right after, and because until() no
    // longer pumps the phone.
    void connect() {
        ASSERT_TRUE(phone.signaling().connect("127.0.0.1", port));
        ASSERT_TRUE(phone.signaling().readChallenge());
        phone.signaling().sendHello(identity->key()->publicKey().x963Representation());
        ASSERT_TRUE(phone.readOffer(identity->key()->publicKey()));
        phone.answer(ClientScreen{640, 480, 1.0, 640, 480, std::nullopt});
        ASSERT_TRUE(phone.pumpUntil([&] { return phone.answerer().openLabels().size() == 4; }));
        ASSERT_TRUE(phone.pumpUntil([&] { return log.contains("host: video capture started"); }))
            << logText();
    }

    // Once the session is up the device has no candidates to trade: the event loop alone runs.
    bool until(const std::string& line, double seconds = 10) {
        // Searches everything captured so far, so a line written before the call counts at once.
        return e2e::waitUntil([&] { return log.contains(line); }, seconds);
    }

    // Opens the file anew on each call, so it can be polled. A file that isn't there yet reads as
    // an empty string, which matches no state.
    std::string hostState() const {
        std::ifstream in(environment.hostStateFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string logText() const {
        std::string all;
        for (const auto& line : log.lines())
            all += line + "\n";
        return all;
    }

    // Whether the frame's midpoint lies in the display.
    static bool inside(const Rect& display, const Rect& frame) {
        // The left and top edges count as inside, the right and bottom ones don't, so a midpoint
        // on the border of two adjacent displays belongs to one of them. A 700×500 window at (200,
        // 150) has its midpoint at (550, 400).
        const double x = frame.origin.x + frame.size.width / 2;
        const double y = frame.origin.y + frame.size.height / 2;
        return x >= display.minX() && x < display.maxX() && y >= display.minY() &&
               y < display.maxY();
    }

    // First among the members, so it outlives the server and the phone and catches what they log
    // while they are torn down.
    Log::Capture log;
    std::filesystem::path root;
    std::shared_ptr<SimDesktop> sim = SimDesktop::make();
    HostEnvironment environment;
    SessionDevice phone{"Phone"};
    std::optional<DeviceIdentity> identity;
    std::shared_ptr<HostSignalingServer> server;
    std::uint16_t port = 0;
};

TEST_F(HostWindowSessionTest, AnAppLaunchedMidSessionGoesToTheDeviceAndHomeAfterTheBye) {
    startHost();
    connect();
    // Checked before the lookup below, which dereferences its result.
    ASSERT_NE(server->virtualDisplayID, 0u);
    // A copy, so the comparison further down doesn't depend on the display still being there.
    const Rect device = sim->display(server->virtualDisplayID)->bounds;

    // Its window exists before the app says it launched, as a new app's first window does.
    const Rect home{{200, 150}, {700, 500}};
    sim->putWindow(SimWindow{.number = 61, .pid = 610, .title = "Shopping", .bounds = home});
    // The shared pid 610 ties the window to this app; without it the host couldn't tell that the
    // new app owns window 61.
    sim->putApp(SimApp{.pid = 610, .name = "Notes"});
    ASSERT_TRUE(until("host: Notes's window to the device's display (opened by a new app)"))
        << logText();
    // The log line alone doesn't prove that the window moved, so its frame is polled as well.
    ASSERT_TRUE(e2e::waitUntil([&] { return inside(device, sim->window(61)->bounds); }, 10));
    EXPECT_EQ(hostState(), "live\n");

    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"done", std::nullopt, std::nullopt}));
    // Waits only for the fixed start of the line, since the time that follows varies from run to
    // run.
    ASSERT_TRUE(until("host: put 1 of 1 window(s) back in ")) << logText();
    // Accepts any duration but insists on nothing owed: "host: put 1 of 1 window(s) back in 35 ms;
    // 0 owed" matches, "1 owed" doesn't.
    static const std::regex putBack("host: put 1 of 1 window\\(s\\) back in [0-9]+ ms; 0 owed");
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return std::regex_search(line, putBack); }))
        << logText();
    // Compares the whole frame, so a window put back in place but left at another size fails too.
    EXPECT_EQ(sim->window(61)->bounds, home);
    // Polled, because the state file may change to idle only after the put-back line is logged.
    ASSERT_TRUE(e2e::waitUntil([&] { return hostState() == "idle\n"; }, 10)) << hostState();
}

} // namespace
} // namespace orvanta
