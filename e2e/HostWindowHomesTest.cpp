/*
 * Checks that a window moved over for a device still gets back to its place when the host is
 * killed in mid-session. A first launch gathers the window and leaves its records in the data
 * folder; a second launch from the same `HostProcess`, and so with the same folder, has to finish
 * the job once the simulated Mac is unlocked. The identity and device list are made before either
 * launch, and `connect` needs a running host because it dials its port. The test body runs once
 * for each value of the parameter.
 */
#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "e2e/SimHandle.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaHostCore/environment/SimTestHandle.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

namespace orvanta {
namespace {

using e2e::fileText;
using e2e::HostProcess;
using testdevice::SessionDevice;

// One monitor; Mail in front with its window on it.
const char* const desktop = R"({
  "displays": [{"id": 1, "main": true, "bounds": [0, 0, 1280, 800]}],
  "apps": [{"pid": 501, "name": "Mail", "front": true}],
  "windows": [{"number": 11, "pid": 501, "title": "Inbox", "bounds": [100, 100, 800, 600]}]
})";
// The same numbers as window 11's bounds in the scene above; change both together, or the checks
// for "moved" and "back" compare with the wrong place.
const Rect home{{100, 100}, {800, 600}};

// The real host on that desktop in the test's private network, advertised or not (`--no-advert`
// as the parameter says: it follows the screen lock either way), with one paired device.
class HostWindowHomesTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        // A value here is the reason for refusal. Skipping leaves `identity` empty, which is
        // harmless as the test body doesn't run after a skip in `SetUp`.
        if (const auto refusal = e2e::joinLoginSession())
            GTEST_SKIP() << "needs a login session: " << *refusal;
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone.signaling()});
    }

    // A failed ASSERT in this helper or in `connect` leaves only the helper; the test body goes on
    // to its next step.
    void start(e2e::SimHandle& sim) {
        const auto file = host.dataFolder().parent_path() / "desktop.json";
        // The temporary stream closes at the end of this statement, so the whole scene is on disk
        // before the host starts.
        std::ofstream(file) << desktop;
        std::vector<std::string> arguments{"--ice-address", "127.0.0.1", "--desktop", file.string(),
                                           "--test-handle"};
        if (GetParam())
            arguments.push_back("--no-advert");
        ASSERT_TRUE(host.start(arguments)) << host.log();
        ASSERT_TRUE(sim.connect(host.dataFolder() / SimTestHandle::socketName)) << host.log();
    }

    void connect(SessionDevice& device) {
        ASSERT_TRUE(device.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(device.signaling().readChallenge()) << host.log();
        device.signaling().sendHello(identity->key()->publicKey().x963Representation(), {});
        ASSERT_TRUE(device.readOffer(identity->key()->publicKey())) << host.log();
        device.answer(ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(device.pumpUntil([&] { return device.answerer().openLabels().size() == 4; }))
            << host.log();
    }

    // Looks for the line in slices of 0.05 s, so that the phone's connection keeps being served
    // during a long wait.
    bool lineWhilePumping(const std::string& fragment, double seconds = 20) {
        return phone.pumpUntil([&] { return host.waitForLine(fragment, 0.05); }, seconds);
    }

    // A missing or unreadable state file also gives false, so only a true result proves anything.
    bool simLocked() const {
        const auto text = fileText(host.dataFolder() / "sim-state.json");
        return text && QJsonDocument::fromJson(QByteArray::fromStdString(*text))
                           .object()["locked"]
                           .toBool();
    }

    HostProcess host;
    std::optional<DeviceIdentity> identity;
    SessionDevice phone{"Phone"};
};

TEST_P(HostWindowHomesTest, AWindowOwedWhenTheHostWasKilledGoesHomeAfterTheNextUnlock) {
    e2e::SimHandle first;
    start(first);
    connect(phone);
    ASSERT_TRUE(lineWhilePumping("host: the window in use over in ")) << host.log();
    ASSERT_TRUE(phone.pumpUntil([&] {
        return host.windowsIn("gathered") == std::vector<double>{11};
    })) << host.log()
        << fileText(host.dataFolder() / "windows-owed.json").value_or("(no file)");
    // The lock it owes the session's end, so that the next launch locks.
    ASSERT_TRUE(phone.pumpUntil([&] {
        return std::filesystem::exists(host.dataFolder() / "lock-owed");
    })) << host.log();
    // Proves that the window really left its place; otherwise finding it at `home` later would
    // mean nothing.
    const auto carried = first.window(11);
    ASSERT_TRUE(carried);
    EXPECT_NE(carried->bounds, home);
    // No bye is sent first, and both records were waited for above: killed earlier, the host might
    // leave the next launch nothing to act on.
    host.kill();

    // The next launch locks the Mac (the session never ended) and owes the window until the
    // unlock; the desktop put it on its main display when the device's display went with the
    // killed host.
    e2e::SimHandle second;
    start(second);
    EXPECT_TRUE(host.waitForLine("host: 1 window(s) owed from before this launch — back after the "
                                 "unlock",
                                 10))
        << host.log();
    ASSERT_TRUE(e2e::waitUntil([&] { return simLocked(); }, 10)) << host.log();
    // The condition never holds, so this is a plain pause of half a second, in which a window put
    // back too early, while still locked, would show.
    e2e::waitUntil([] { return false; }, 0.5);
    EXPECT_EQ(host.windowsIn("owed"), std::vector<double>{11});
    EXPECT_NE(second.window(11)->bounds, home);

    ASSERT_TRUE(second.setLocked(false));
    ASSERT_TRUE(host.waitForLine("host: put 1 of 1 window(s) back after the unlock in ", 20))
        << host.log();
    // Only the milliseconds may vary; a window still owed after the unlock fails the match.
    static const std::regex putBack(
        "host: put 1 of 1 window\\(s\\) back after the unlock in [0-9]+ ms; 0 owed");
    EXPECT_TRUE(std::regex_search(host.lineWith("back after the unlock in "), putBack))
        << host.log();
    EXPECT_EQ(second.window(11)->bounds, home);
    EXPECT_TRUE(host.windowsIn("owed").empty());
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return fileText(host.dataFolder() / "host-state") == std::string("idle\n"); }, 10))
        << fileText(host.dataFolder() / "host-state").value_or("(no file)");
}

INSTANTIATE_TEST_SUITE_P(AdvertisedOrNot, HostWindowHomesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("NoAdvert") : std::string("Advert");
                         });

} // namespace
} // namespace orvanta
