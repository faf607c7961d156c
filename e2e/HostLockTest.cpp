#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaHostCore/covers/MonitorGamma.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

namespace orvanta {
namespace {

using e2e::fileText;
using e2e::HostProcess;
using testdevice::SessionDevice;

// Every four-character piece of each holds a letter that is no hex digit, so not even the
// scene's hash of the right one can hold a piece of it.
const std::string password = "correct horse 7";
const std::string wrongPassword = "wrong horse 8";

// This login's session as the host names it: the boot's id, a space, the audit session's number
// ("?" outside any).
std::string loginSession() {
    auto boot = fileText("/proc/sys/kernel/random/boot_id").value_or("?");
    if (!boot.empty() && boot.back() == '\n')
        boot.pop_back();
    auto audit = fileText("/proc/self/sessionid").value_or("?");
    if (audit == "4294967295")
        audit = "?";
    return boot + " " + audit;
}

// Two monitors side by side, a lock screen that shows a moment after it is asked for, whose
// password field is there at once and which the right password unlocks.
SimScene scene(bool locked) {
    SimScene s = SimScene::standard();
    s.displays.resize(2, s.displays.front());
    s.displays[0].id = 1;
    s.displays[0].main = true;
    s.displays[0].bounds = Rect{{0, 0}, {1280, 800}};
    s.displays[1].id = 2;
    s.displays[1].main = false;
    s.displays[1].bounds = Rect{{1280, 0}, {1280, 800}};
    s.locked = locked;
    s.lockAfter = 2.0;
    s.lockScreen.passwordSHA256 = hexString(sha256(viewOf(password)));
    s.lockScreen.noticeAfter = 0.2;
    return s;
}

std::string sceneFile(bool locked) {
    const SimScene s = scene(locked);
    QJsonArray displays;
    for (const auto& d : s.displays)
        displays.append(
            QJsonObject{{"id", static_cast<double>(d.id)},
                        {"main", d.main},
                        {"bounds", QJsonArray{d.bounds.origin.x, d.bounds.origin.y,
                                              d.bounds.size.width, d.bounds.size.height}}});
    const QJsonObject json{
        {"displays", displays},
        {"locked", s.locked},
        {"lockAfter", *s.lockAfter},
        {"lockScreen",
         QJsonObject{{"passwordSHA256", QString::fromStdString(*s.lockScreen.passwordSHA256)},
                     {"reveal", "shown"},
                     {"noticeAfter", s.lockScreen.noticeAfter}}}};
    return QJsonDocument(json).toJson().toStdString();
}

ClientScreen phoneScreen() {
    return ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt};
}

// The real host on a simulated desktop of two monitors, in the test's private network, with one
// paired device.
class HostLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone.signaling()});
    }

    void start(bool locked) {
        const auto file = host.dataFolder().parent_path() / "desktop.json";
        std::ofstream(file) << sceneFile(locked);
        // Advertised (in the private network alone): a host that does not advertise does not
        // follow the screen lock either.
        ASSERT_TRUE(host.start({"--ice-address", "127.0.0.1", "--desktop", file.string()}))
            << host.log();
    }

    // Hello, offer, answer with the phone's screen: the channels open and the covers go up.
    void connect(SessionDevice& device) {
        ASSERT_TRUE(device.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(device.signaling().readChallenge()) << host.log();
        device.signaling().sendHello(identity->key()->publicKey().x963Representation(), {});
        ASSERT_TRUE(device.readOffer(identity->key()->publicKey())) << host.log();
        device.answer(phoneScreen());
        ASSERT_TRUE(device.pumpUntil([&] { return device.answerer().openLabels().size() == 4; }))
            << host.log();
        ASSERT_TRUE(device.pumpUntil([&] {
            return host.waitForLine(
                "host: covered monitor(s) [1, 2] — their windows stay, on demand", 0.1);
        })) << host.log();
    }

    bool lineWhilePumping(const std::string& fragment, double seconds = 10) {
        return phone.pumpAlive([&] { return host.waitForLine(fragment, 0.05); }, seconds);
    }

    std::size_t count(const std::string& fragment) {
        const auto lines = host.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(fragment) != std::string::npos;
            }));
    }

    // Sends `text` to unlock until an attempt takes it: one dropped while another attempt runs
    // gets no answer of its own, and that attempt ends within its four seconds' wait for an
    // unlock (longer on a busy machine).
    void unlockOnceFree(const std::string& text) {
        const auto answered = phone.unlockResults().size();
        for (int tries = 0; tries < 5; ++tries) {
            ASSERT_TRUE(phone.unlock(text));
            if (phone.pumpAlive([&] { return phone.unlockResults().size() > answered; }, 6))
                return;
        }
    }

    std::filesystem::path lockOwed() const { return host.dataFolder() / "lock-owed"; }

    // The simulated desktop's lasting state: its lock and colour tables.
    QJsonObject simState() const {
        const auto text = fileText(host.dataFolder() / "sim-state.json");
        if (!text)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object();
    }
    bool simLocked() const { return simState()["locked"].toBool(); }

    HostProcess host;
    std::optional<DeviceIdentity> identity;
    SessionDevice phone{"Phone"};
};

TEST_F(HostLockTest, ASessionCoversTheMonitorsAndLocksAtItsEnd) {
    start(false);
    connect(phone);
    ASSERT_TRUE(phone.pumpAlive([&] { return std::filesystem::exists(lockOwed()); })) << host.log();
    EXPECT_EQ(fileText(lockOwed()), loginSession());

    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: locking the Mac — the session ended")) << host.log();
    // Owed until the lock screen shows, two seconds later.
    EXPECT_FALSE(simLocked());
    EXPECT_EQ(fileText(lockOwed()), loginSession());
    ASSERT_TRUE(e2e::waitUntil([&] { return simLocked(); }, 5)) << host.log();
    EXPECT_TRUE(e2e::waitUntil([&] { return !std::filesystem::exists(lockOwed()); }, 2))
        << host.log();
    EXPECT_TRUE(host.waitForLine("host: uncovered monitor(s) [1, 2]")) << host.log();
    EXPECT_EQ(count("host: locking the Mac"), 1u) << host.log();
}

TEST_F(HostLockTest, TheDeviceUnlocksWithTheRightPasswordOnly) {
    start(true);
    connect(phone);
    ASSERT_TRUE(phone.pumpAlive([&] { return !phone.macLocked().empty(); })) << host.log();
    EXPECT_EQ(phone.macLocked(), std::vector<bool>{true});

    // A wrong one is typed, and the Mac stays locked. Sent twice 0.1 s apart: one typing, whose
    // result answers both.
    ASSERT_TRUE(phone.unlock(wrongPassword));
    phone.pumpAlive([] { return false; }, 0.1);
    ASSERT_TRUE(phone.unlock(wrongPassword));
    ASSERT_TRUE(phone.pumpAlive([&] { return phone.unlockResults().size() == 1; })) << host.log();
    EXPECT_EQ(phone.unlockResults().back(), UnlockOutcome::typed);
    EXPECT_EQ(count("host: typed the device's unlock into the lock screen's password field"), 1u)
        << host.log();
    EXPECT_EQ(count("host: unlock dropped — one is already under way"), 1u) << host.log();

    // The right one, once the wrong one's attempt is over (it waits four seconds for an unlock;
    // longer on a busy machine, when the right one is dropped and sent again).
    phone.pumpAlive([] { return false; }, 4);
    unlockOnceFree(password);
    ASSERT_EQ(phone.unlockResults(),
              (std::vector<UnlockOutcome>{UnlockOutcome::typed, UnlockOutcome::typed}));
    EXPECT_FALSE(host.waitForLine("host: the Mac's screen unlocked", 0))
        << "not before the right one";
    ASSERT_TRUE(lineWhilePumping("host: the Mac's screen unlocked (session live: true)"))
        << host.log();
    ASSERT_TRUE(phone.pumpAlive([&] { return phone.macLocked().back() == false; })) << host.log();
    EXPECT_EQ(phone.macLocked(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(simLocked());
    EXPECT_EQ(count("host: typed the device's unlock into the lock screen's password field"), 2u)
        << host.log();

    // Nothing the run wrote or said holds either password, nor any piece of one.
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    ASSERT_TRUE(lineWhilePumping("host: session ended")) << host.log();
    host.stop();
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             host.dataFolder().parent_path().parent_path()))
        if (entry.is_regular_file())
            written.emplace_back(entry.path().string(), fileText(entry.path()).value_or(""));
    for (const auto& line : host.lines())
        written.emplace_back("log", line);
    for (const auto& message : phone.answerer().messages("frames"))
        written.emplace_back("frames", message);
    for (const auto& message : phone.heard()) {
        const Bytes bytes = WireCodec::encodeSignal(message);
        written.emplace_back("signal", std::string(bytes.begin(), bytes.end()));
    }
    ASSERT_GT(written.size(), 3u);
    for (const auto* secret : {&password, &wrongPassword})
        for (std::size_t i = 0; i + 4 <= secret->size(); ++i)
            for (const auto& [where, text] : written)
                EXPECT_EQ(text.find(secret->substr(i, 4)), std::string::npos)
                    << "\"" << secret->substr(i, 4) << "\" in " << where;
}

// A device that sends "unlock" as fast as its channel takes it, for half a minute when asked
// (ORVANTA_FLOOD_SECONDS; less here), costs the log a few lines, and the right password sent after
// it still unlocks.
TEST_F(HostLockTest, AnUnlockFloodCostsTheLogLittleAndTheRightPasswordStillUnlocks) {
    start(true);
    connect(phone);
    ASSERT_TRUE(phone.pumpAlive([&] { return !phone.macLocked().empty(); })) << host.log();
    const auto logSize = [&]() -> std::uintmax_t {
        std::error_code error;
        const auto size = std::filesystem::file_size(host.logFile(), error);
        return error ? 0 : size;
    };
    const std::uintmax_t before = logSize();
    const char* asked = std::getenv("ORVANTA_FLOOD_SECONDS");
    const double seconds = asked != nullptr && std::atof(asked) > 0 ? std::atof(asked) : 8;
    const Bytes encoded = WireCodec::encodeChannel(ChannelMessage::Unlock::of(wrongPassword));
    const std::string unlock(encoded.begin(), encoded.end());
    std::uint64_t sent = 0;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        while (phone.answerer().bufferedOn("frames") < 64 * 1024) {
            ASSERT_TRUE(phone.answerer().send("frames", unlock));
            ++sent;
        }
        bool pumped = false;
        phone.pumpAlive([&] { return std::exchange(pumped, true); });
    }
    // The flood's last attempt ends: no result for longer than one takes.
    for (auto results = phone.unlockResults().size();
         phone.pumpAlive([&] { return phone.unlockResults().size() > results; }, 6);
         results = phone.unlockResults().size()) {
    }
    const std::uintmax_t grown = logSize() - before;
    std::printf("%llu unlock messages in %.0f s grew the log by %llu bytes\n",
                static_cast<unsigned long long>(sent), seconds,
                static_cast<unsigned long long>(grown));
    EXPECT_LE(grown, 64u * 1024) << host.log();
    EXPECT_EQ(count("host: unlock dropped — one is already under way"), 1u) << host.log();

    unlockOnceFree(password);
    EXPECT_TRUE(lineWhilePumping("host: the Mac's screen unlocked (session live: true)"))
        << host.log();
}

TEST_F(HostLockTest, AHostKilledMidSessionLocksAtItsNextStartAndBringsMonitorsBack) {
    start(false);
    connect(phone);
    ASSERT_TRUE(phone.pumpAlive([&] { return std::filesystem::exists(lockOwed()); })) << host.log();
    host.kill();
    EXPECT_EQ(fileText(lockOwed()), loginSession());

    // A host of the same desktop blanked monitor 2, which wore a table of its own (not its
    // profile's), and died with it dark.
    ColorTable own = ColorTable::ramp(256);
    for (auto* levels : {&own.red, &own.green, &own.blue})
        for (auto& level : *levels)
            level = std::pow(level, 0.8f) * 0.97f;
    const auto* before = &own;
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        auto sim = SimDesktop::make(scene(false));
        sim->keepStateIn(host.dataFolder() / "sim-state.json");
        sim->write(2, own);
        MonitorGamma gamma(sim, host.dataFolder() / MonitorGamma::fileName);
        gamma.blank(2);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const auto dark = simState()["colorTables"].toObject()["2"].toObject()["red"].toArray();
    ASSERT_EQ(dark.size(), 256);
    EXPECT_EQ(dark.last().toDouble(), 0.0);

    start(false);
    EXPECT_TRUE(host.waitForLine("host: 1 monitor(s) back from dark (an earlier run left them so)"))
        << host.log();
    EXPECT_TRUE(host.waitForLine("host: locking the Mac — the last session never ended (the "
                                 "Host stopped mid-session)"))
        << host.log();
    EXPECT_FALSE(std::filesystem::exists(lockOwed()));
    EXPECT_FALSE(std::filesystem::exists(host.dataFolder() / MonitorGamma::fileName));
    EXPECT_TRUE(e2e::waitUntil([&] { return simLocked(); }, 5)) << host.log();
    const auto tables = simState()["colorTables"].toObject()["2"].toObject();
    const std::pair<const char*, const std::vector<float>*> channels[] = {
        {"red", &before->red}, {"green", &before->green}, {"blue", &before->blue}};
    for (const auto& [name, levels] : channels) {
        const auto back = tables[name].toArray();
        ASSERT_EQ(back.size(), static_cast<qsizetype>(levels->size())) << name;
        for (qsizetype i = 0; i < back.size(); ++i)
            EXPECT_EQ(static_cast<float>(back[i].toDouble()),
                      (*levels)[static_cast<std::size_t>(i)])
                << name << " " << i;
    }
}

} // namespace
} // namespace orvanta
