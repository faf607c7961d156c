#include "Orvanta_Host/app/HostApp.h"

#include "e2e/LocalNetwork.h"
#include "tools/testdevice/InProcessHost.h"
#include "tools/testdevice/SignalingDevice.h"

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaKit/pairing/PairingOffer.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/RunningCopies.h"
#include "Orvanta_Host/launch/tests/LaunchFakes.h"
#include "Orvanta_Host/setup/SetupWindow.h"
#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/testing/QrReader.h"
#include "Orvanta_Host/windows/AddDeviceView.h"
#include "Orvanta_Host/windows/AddDeviceWindow.h"
#include "Orvanta_Host/windows/DevicesView.h"
#include "Orvanta_Host/windows/DevicesWindow.h"
#include "platform/linux/AvahiAdvertiser.h"
#include "platform/linux/AvahiBrowser.h"
#include "platform/linux/OwnerConfirmation.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <regex>

namespace orvanta {
namespace {

using testdevice::SignalingDevice;

// Labels sharing an object name come back in the order findChildren gives them. Visibility is
// judged relative to root, so a label hidden inside it is left out even though its text is still
// set.
QStringList texts(QWidget& root, const char* name) {
    QStringList found;
    for (auto* label : root.findChildren<QLabel*>(QString::fromUtf8(name)))
        if (label->isVisibleTo(&root))
            found << label->text();
    return found;
}

// The server is taken by value so that the coroutine keeps it alive until shutDown has finished,
// even if the fixture drops its own pointer meanwhile.
QCoro::Task<void> stop(std::shared_ptr<HostSignalingServer> server, double limit) {
    co_await server->shutDown(limit);
}

// The application with the engine in this process, drawn offscreen, on a data folder of its own
// and a listener on loopback without an advert.
class AppPairingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves SetUp at once and the test body does not run, but TearDown still
        // does. That is why TearDown must cope with a null server and an empty root.
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        test::guiApp();
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and the folder's real name is known only after the call.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvanta-app-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        const auto data = root / "Orvanta Host";
        std::filesystem::create_directories(data);

        HostEnvironment e = testdevice::inProcessHostEnvironment(data);
        // The owner is asked the way the live host asks: through whoever was configured.
        e.confirmOwner = [scheduler = e.scheduler](std::function<void(bool)> completion) {
            // The answer is posted to the scheduler instead of being passed on directly, so the
            // completion runs as a task of its own and not inside the confirmation's callback.
            OwnerConfirmation::confirm([scheduler, completion](bool confirmed) {
                scheduler->post([completion, confirmed] { completion(confirmed); });
            });
        };
        server = HostSignalingServer::make(
            e, WebRtcStack::webrtcbin(e.scheduler, e.clock, {"127.0.0.1"}));

        HostApp::Parts parts;
        parts.server = server;
        parts.clock = e.clock;
        parts.scheduler = e.scheduler;
        parts.settings = e.settings;
        // The same settings object the app writes to is kept, so a test can check what was stored
        // without going through a window.
        settings = e.settings;
        parts.copies = std::make_shared<RunningCopies>(
            RunningCopies::Parts{CopyRecord{1, 1, "/usr/bin/orvanta-host", data.string()},
                                 "/home/owner", std::make_shared<test::FakeCopies>(),
                                 std::make_shared<test::FakeProcesses>(), e.scheduler, e.clock});
        parts.build = BuildInfo{{"CFBundleVersion", "0.1"}};
        parts.shows = true;
        parts.missingPermissions = [] { return std::set<HostPermission>{}; };
        parts.restartReadiness = [](bool) { return RestartReadiness::ready; };
        parts.fileVaultIsOn = [] { return false; };
        // The flag is read when the question is asked, not when the app is built, so a test can
        // change the owner's answer between two requests.
        parts.askOwner = [this](std::function<void(bool)> answer) { answer(ownerConfirms); };
        parts.readyMessage = [] { return std::string("Studio is ready."); };
        parts.makeBrowser = [](const std::string& type) -> std::unique_ptr<ServiceBrowser> {
            return std::make_unique<AvahiBrowser>(type);
        };
        parts.shutDown = [server = server](double limit) { return stop(server, limit); };
        // Leaving the application must not end the test process, so the exit request does nothing.
        parts.exit = [](int) {};
        app = std::make_shared<HostApp>(std::move(parts));
        app->launch();

        // The port is known only from the log. A line holding "host: listening on port 40123,"
        // yields the capture "40123" and so port 40123; if several lines match, the last one
        // counts.
        static const std::regex listening("host: listening on port ([0-9]+),");
        ASSERT_TRUE(e2e::waitUntil([&] { return log.contains("host: listening on port "); }, 10));
        for (const auto& line : log.lines()) {
            std::smatch match;
            if (std::regex_search(line, match, listening))
                port = static_cast<std::uint16_t>(std::stoi(match[1]));
        }
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        // The app goes first because it holds the server too and uses it; the server is then
        // stopped before the fixture lets go of its own pointer.
        app.reset();
        if (server)
            server->stop();
        server.reset();
        // The confirmation is reached through static calls, so whatever is configured there would
        // otherwise outlast this fixture and reach the next test.
        OwnerConfirmation::configure(nullptr);
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }

    void addDevice() {
        app->perform(MenuRow{.title = "Add a Device…", .action = MenuRow::Action::showAddDevice});
    }

    // Declared first, so it captures from before the app launches, which the port search relies
    // on, and is destroyed after the other members.
    Log::Capture log;
    std::filesystem::path root;
    std::shared_ptr<HostSignalingServer> server;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<HostApp> app;
    bool ownerConfirms = true;
    std::uint16_t port = 0;
};

TEST_F(AppPairingTest, TheTestDevicePairsWithTheCodeReadFromTheWindow) {
    // The owner says no: no code, no window.
    ownerConfirms = false;
    addDevice();
    ASSERT_TRUE(e2e::waitUntil([&] { return log.contains("host: Add a Device — "); }, 5));
    // A condition that never holds turns the wait into a fixed pause, giving a window that should
    // not open the time to appear.
    e2e::waitUntil([] { return false; }, 0.3);
    EXPECT_EQ(app->addDeviceWindow().window(), nullptr);

    ownerConfirms = true;
    addDevice();
    auto& adding = app->addDeviceWindow();
    ASSERT_TRUE(e2e::waitUntil([&] { return adding.window() && adding.window()->isVisible(); }, 5));
    // The code is read from the rendered pixels, so this also proves that the window draws a
    // scannable code, not merely that the model holds one.
    const auto code = test::readQrCode(adding.window()->grab().toImage());
    ASSERT_TRUE(code);
    const auto offer = PairingOffer::parse(*code);

    SignalingDevice device("Test Device");
    ASSERT_TRUE(device.connect("127.0.0.1", port));
    ASSERT_TRUE(device.readChallenge());
    device.sendPair(offer, DeviceKind::iPhone);
    const auto confirmation = device.read(10);
    ASSERT_TRUE(confirmation && confirmation->is<SignalMessage::PairConfirm>());
    const auto words = device.completePairing(*confirmation);
    ASSERT_TRUE(words);

    // The device has its words before the app need have handled the last message, so the app's
    // progress is awaited before any label is read.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const auto& progress = adding.model().progress();
            return progress && progress->is<PairingProgress::Confirming>();
        },
        10));
    auto& window = *adding.window();
    EXPECT_EQ(texts(window, "wantsToPair"), QStringList{"Test Device wants to pair"});
    EXPECT_EQ(texts(window, "route"), QStringList{"On this computer's network"});
    const QStringList cells = texts(window, "word");
    ASSERT_EQ(cells.size(), 4);
    // Only the end of each cell is compared, since a cell may show something before its word. The
    // index keeps the order significant: the words must match position by position.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(cells[int(i)].endsWith(QString::fromStdString((*words)[i]))) << i;
    test::saveShot(window, QStringLiteral("app-pairing-confirm"));

    window.findChild<QPushButton*>(QStringLiteral("allow"))->click();
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const auto& progress = adding.model().progress();
            return progress && progress->is<PairingProgress::Paired>();
        },
        10));
    e2e::waitUntil([] { return false; }, 0.1);
    EXPECT_EQ(texts(*adding.window(), "status"),
              QStringList{"Test Device can now see and control this computer."});
    test::saveShot(*adding.window(), QStringLiteral("app-pairing-paired"));

    auto& devices = app->devicesWindow();
    devices.show();
    ASSERT_NE(devices.window(), nullptr);
    // The devices window shows the same four words in one label, so words a, b, c and d must read
    // "a · b · c · d".
    EXPECT_EQ(texts(*devices.window(), "words"),
              QStringList{QString::fromStdString((*words)[0] + " · " + (*words)[1] + " · " +
                                                 (*words)[2] + " · " + (*words)[3])});
    EXPECT_EQ(app->status().pairedDevices, 1);
    // The code never reaches the log.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find(*code), std::string::npos) << line;
}

TEST_F(AppPairingTest, SetupFindsTheHostsAdvertOnTheLocalNetwork) {
    auto& setup = app->setupWindow();
    ASSERT_TRUE(setup.isVisible());
    // Nothing advertises yet: the check runs on.
    setup.model().actions.allowLocalNetwork();
    EXPECT_EQ(setup.model().localNetwork(), SetupModel::LocalNetwork::checking);
    // The pause shows that the check stays undecided while no advert exists, instead of settling
    // on a result early.
    e2e::waitUntil([] { return false; }, 1);
    EXPECT_EQ(setup.model().localNetwork(), SetupModel::LocalNetwork::checking);

    AvahiAdvertiser advert;
    // The test publishes the advert itself, with the port the server really listens on, because
    // this fixture's host has none.
    advert.setService(AdvertisedService{"_orvanta._tcp", port, {{"inUse", "0"}}});
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return setup.model().localNetwork() == SetupModel::LocalNetwork::allowed; }, 10));
    EXPECT_EQ(settings->boolean("localNetworkAllowed"), true);
    test::saveShot(*setup.window(), QStringLiteral("app-setup-local-network"));
}

} // namespace
} // namespace orvanta
