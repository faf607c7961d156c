#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaHostCore/covers/MonitorGamma.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "platform/x11/X11ColorTables.h"
#include "platform/x11/X11Connect.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef ORVANTA_FAKE_SCREENSAVER
#error "ORVANTA_FAKE_SCREENSAVER names the stand-in screensaver"
#endif
#ifndef ORVANTA_SESSION_BUS_CONFIG
#error "ORVANTA_SESSION_BUS_CONFIG names the private session bus's configuration"
#endif

namespace orvanta {
namespace {

using e2e::HostProcess;
using testdevice::SessionDevice;

// A session bus of the test's own, with nothing on it but what the test starts.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        daemon_.setProgram("dbus-daemon");
        daemon_.setArguments({"--config-file=" ORVANTA_SESSION_BUS_CONFIG, "--nofork",
                              "--print-address=1"});
        daemon_.start();
        if (!daemon_.waitForStarted(5000))
            return;
        for (int i = 0; i < 50 && !daemon_.canReadLine(); ++i)
            daemon_.waitForReadyRead(100);
        address_ = daemon_.readLine().trimmed().toStdString();
    }
    ~PrivateSessionBus() {
        if (saver_) {
            saver_->terminate();
            saver_->waitForFinished(2000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("test"));
        daemon_.terminate();
        daemon_.waitForFinished(2000);
    }

    const std::string& address() const { return address_; }

    // The stand-in screensaver on this bus; whether it owns its name.
    bool startScreensaver() {
        saver_ = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address_));
        saver_->setProcessEnvironment(environment);
        saver_->start(ORVANTA_FAKE_SCREENSAVER, {});
        return e2e::waitUntil([this] { return said("screensaver: ready"); }, 5);
    }

    // The lines the screensaver printed that hold `fragment`.
    int said(const std::string& fragment) {
        if (saver_)
            heard_ += saver_->readAllStandardOutput().toStdString();
        int count = 0;
        for (std::size_t at = heard_.find(fragment); at != std::string::npos;
             at = heard_.find(fragment, at + 1))
            ++count;
        return count;
    }

    // Turns the screensaver active or not, as its owner's desktop would.
    bool setActive(bool active) {
        auto bus = QDBusConnection::connectToBus(QString::fromStdString(address_),
                                                 QStringLiteral("test"));
        auto call = QDBusMessage::createMethodCall(
            "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "SetActive");
        call << active;
        return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

private:
    QProcess daemon_;
    std::string address_;
    std::unique_ptr<QProcess> saver_;
    std::string heard_;
};

// RandR as any other client of the test's X server reads it.
struct RandR {
    RandR() {
        if (auto connected = connectX11("")) {
            connection = connected->connection;
            root = connected->root;
            std::free(xcb_randr_query_version_reply(
                connection, xcb_randr_query_version(connection, 1, 5), nullptr));
        }
    }
    ~RandR() {
        if (connection != nullptr)
            xcb_disconnect(connection);
    }

    // The first monitor driven by an output: its name atom and that output's CRTC.
    std::pair<DisplayID, xcb_randr_crtc_t> outputMonitor() const {
        std::pair<DisplayID, xcb_randr_crtc_t> found{0, 0};
        auto* monitors = xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 1), nullptr);
        if (monitors == nullptr)
            return found;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors); it.rem != 0;
             xcb_randr_monitor_info_next(&it)) {
            if (xcb_randr_monitor_info_outputs_length(it.data) == 0)
                continue;
            auto* output = xcb_randr_get_output_info_reply(
                connection,
                xcb_randr_get_output_info(connection, xcb_randr_monitor_info_outputs(it.data)[0],
                                          XCB_CURRENT_TIME),
                nullptr);
            if (output != nullptr)
                found = {it.data->name, output->crtc};
            std::free(output);
            break;
        }
        std::free(monitors);
        return found;
    }

    std::vector<std::uint16_t> red(xcb_randr_crtc_t crtc) const {
        auto* reply = xcb_randr_get_crtc_gamma_reply(
            connection, xcb_randr_get_crtc_gamma(connection, crtc), nullptr);
        if (reply == nullptr)
            return {};
        const auto* values = xcb_randr_get_crtc_gamma_red(reply);
        std::vector<std::uint16_t> out(values,
                                       values + xcb_randr_get_crtc_gamma_red_length(reply));
        std::free(reply);
        return out;
    }

    void set(xcb_randr_crtc_t crtc, const std::vector<std::uint16_t>& levels) const {
        std::free(xcb_request_check(connection, xcb_randr_set_crtc_gamma_checked(
                                                    connection, crtc,
                                                    static_cast<std::uint16_t>(levels.size()),
                                                    levels.data(), levels.data(), levels.data())));
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

ClientScreen phoneScreen() {
    return ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt};
}

// The real host on the test's X server (Xorg with the dummy driver, tools/x11-session), in the
// test's private network, with a session bus of its own and one paired device.
class X11SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        const char* server = std::getenv("ORVANTA_X11_SERVER");
        if (server == nullptr || std::string(server) != "xorg")
            GTEST_SKIP() << "needs Xorg with the dummy driver (tools/x11-session)";
        ASSERT_FALSE(bus.address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone.signaling()});
    }

    void start() {
        ASSERT_TRUE(host.start({"--ice-address", "127.0.0.1"})) << host.log();
        ASSERT_TRUE(host.waitForLine("host: desktop: X11 on ")) << host.log();
    }

    // Hello, offer, answer with the phone's screen: the channels open and the covers go up.
    void connect() {
        ASSERT_TRUE(phone.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(phone.signaling().readChallenge()) << host.log();
        phone.signaling().sendHello(identity->key()->publicKey().x963Representation(), {});
        ASSERT_TRUE(phone.readOffer(identity->key()->publicKey())) << host.log();
        phone.answer(phoneScreen());
        ASSERT_TRUE(phone.pumpUntil([&] { return phone.answerer().openLabels().size() == 4; }))
            << host.log();
        ASSERT_TRUE(lineWhilePumping("host: covered monitor(s) [")) << host.log();
    }

    bool lineWhilePumping(const std::string& fragment, double seconds = 10) {
        return phone.pumpUntil([&] { return host.waitForLine(fragment, 0.05); }, seconds);
    }

    std::size_t count(const std::string& fragment) {
        const auto lines = host.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(fragment) != std::string::npos;
            }));
    }

    PrivateSessionBus bus;
    HostProcess host;
    std::optional<DeviceIdentity> identity;
    SessionDevice phone{"Phone"};
};

TEST_F(X11SessionTest, TheScreensaverLocksAtTheSessionsEndAndItsStateIsFollowed) {
    ASSERT_TRUE(bus.startScreensaver());
    start();
    EXPECT_TRUE(host.waitForLine("host: the session locks through the screensaver")) << host.log();
    connect();

    // Locked and unlocked by its owner during the session: the device hears both.
    ASSERT_TRUE(bus.setActive(true));
    ASSERT_TRUE(lineWhilePumping("host: the Mac's screen locked (session live: true)"))
        << host.log();
    ASSERT_TRUE(bus.setActive(false));
    ASSERT_TRUE(lineWhilePumping("host: the Mac's screen unlocked (session live: true)"))
        << host.log();
    // After the state it had when the channel opened.
    ASSERT_TRUE(phone.pumpUntil([&] { return phone.macLocked().size() == 3; })) << host.log();
    EXPECT_EQ(phone.macLocked(), (std::vector<bool>{false, true, false}));

    // The end asks the screensaver to lock; the covers stay until it says it did.
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    ASSERT_TRUE(e2e::waitUntil([&] { return bus.said("screensaver: Lock") == 1; }, 5))
        << host.log();
    EXPECT_EQ(count("host: uncovered monitor(s)"), 0u) << host.log();
    ASSERT_TRUE(bus.setActive(true));
    EXPECT_TRUE(host.waitForLine("host: the Mac's screen locked (session live: false)", 10))
        << host.log();
    EXPECT_TRUE(host.waitForLine("host: uncovered monitor(s) [", 10)) << host.log();
    EXPECT_EQ(count("host: the lock screen didn't show"), 0u) << host.log();
}

TEST_F(X11SessionTest, WithNothingToLockTheCoversStayUp) {
    start();
    EXPECT_TRUE(host.waitForLine("host: the session locks through nothing")) << host.log();
    connect();

    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    EXPECT_TRUE(host.waitForLine("host: can't lock the Mac — ")) << host.log();
    // Three waits of three seconds for a lock screen that never shows.
    EXPECT_TRUE(host.waitForLine(
        "host: the Mac didn't lock — the covers stay up until its lock screen shows", 20))
        << host.log();
    EXPECT_EQ(count("host: the lock screen didn't show — locking again; the covers stay up"), 2u)
        << host.log();
    EXPECT_EQ(count("host: uncovered monitor(s)"), 0u) << host.log();
    EXPECT_EQ(count("host: the Mac's screen locked"), 0u) << host.log();
}

TEST_F(X11SessionTest, AMonitorLeftDarkByAKilledHostIsLitAtTheNextStart) {
    RandR randr;
    const auto [monitor, crtc] = randr.outputMonitor();
    ASSERT_NE(crtc, 0u);
    // The monitor wears a ramp of its own, not the identity.
    const std::size_t entries = randr.red(crtc).size();
    ASSERT_GT(entries, 1u);
    std::vector<std::uint16_t> own;
    for (std::size_t i = 0; i < entries; ++i)
        own.push_back(static_cast<std::uint16_t>(
            std::lround(std::pow(double(i) / double(entries - 1), 0.8) * 0.97 * 65535.0)));
    randr.set(crtc, own);

    // A host darkens it for a window's move and dies there.
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        MonitorGamma gamma(X11ColorTables::open(""), host.dataFolder() / MonitorGamma::fileName);
        if (gamma.blank(monitor))
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(randr.red(crtc), std::vector<std::uint16_t>(entries, 0));

    start();
    EXPECT_TRUE(host.waitForLine("host: 1 monitor(s) back from dark (an earlier run left them so)"))
        << host.log();
    EXPECT_EQ(randr.red(crtc), own);
    EXPECT_FALSE(std::filesystem::exists(host.dataFolder() / MonitorGamma::fileName));
}

} // namespace
} // namespace orvanta
