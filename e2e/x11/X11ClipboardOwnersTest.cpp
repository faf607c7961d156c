// The host on a real X server against clipboard owners that race, sit idle beside it or offer
// more than any application would: what the host asks them, what reaches the device, and what it
// costs the host. Runs under tools/x11-session inside the private network; without them the tests
// skip.
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "tools/testdevice/SessionDevice.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef ORVANTA_X11_CLIPBOARD_OWNER
#error "ORVANTA_X11_CLIPBOARD_OWNER names the tests' clipboard owner"
#endif

namespace orvanta {
namespace {

// A clipboard owner of the test's own (tools/x11-clipboard-owner), and what it said so far.
class ClipboardOwner {
public:
    explicit ClipboardOwner(const QStringList& arguments) {
        process_.start(QStringLiteral(ORVANTA_X11_CLIPBOARD_OWNER), arguments);
        process_.waitForStarted();
    }
    ~ClipboardOwner() {
        process_.kill();
        process_.waitForFinished();
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    std::vector<std::string> lines() {
        said_ += process_.readAllStandardOutput().toStdString();
        std::vector<std::string> out;
        std::size_t at = 0;
        for (std::size_t end; (end = said_.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(said_.substr(at, end - at));
        return out;
    }
    bool said(const std::string& line) {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Waits on its output alone, as before a session, when nothing else needs the test's loop.
    bool says(const std::string& line, double seconds = 5) {
        QElapsedTimer waited;
        waited.start();
        while (!said(line)) {
            if (waited.elapsed() > testing::scaledMs(seconds).count())
                return false;
            process_.waitForReadyRead(50);
        }
        return true;
    }
    // The targets it was asked for, in order.
    std::vector<std::string> asked() {
        std::vector<std::string> targets;
        for (const auto& line : lines())
            if (line.starts_with("asked "))
                targets.push_back(line.substr(6));
        return targets;
    }
    // The bytes a transfer in pieces carried before it stopped or ended; none before then.
    std::optional<std::size_t> transferred() {
        for (const auto& line : lines())
            if (line.starts_with("stopped ") || line.starts_with("sent "))
                return std::stoull(line.substr(line.find(' ') + 1));
        return std::nullopt;
    }

private:
    QProcess process_;
    std::string said_;
};

// The resident memory of a process, in bytes; 0 when it can't be read.
std::size_t residentBytes(std::int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

const QStringList textAndEveryImage = {"--offer", "UTF8_STRING", "--offer", "text/plain",
                                       "--offer", "image/png",   "--offer", "image/tiff",
                                       "--offer", "image/jpeg",  "--offer", "image/heic"};
const QStringList passwordManager = {
    "--offer", "UTF8_STRING", "--offer", "x-kde-passwordManagerHint", "--text", "hunter2"};

class X11ClipboardOwnersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "needs the private X server of tools/x11-session";
        if (QStandardPaths::findExecutable("xclip").isEmpty())
            GTEST_SKIP() << "xclip is missing (scripts/setup installs it)";
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone.signaling()});
        ASSERT_TRUE(host.start({"--no-advert", "--ice-address", "127.0.0.1", "--desktop", "x11"}))
            << host.log();
        ASSERT_TRUE(host.waitForLine("host: desktop: X11 on")) << host.log();
    }

    void connect() {
        const auto macKey = identity->key()->publicKey();
        ASSERT_TRUE(phone.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(phone.signaling().readChallenge()) << host.log();
        phone.signaling().sendHello(macKey.x963Representation(), {});
        ASSERT_TRUE(phone.readOffer(macKey)) << host.log();
        phone.answer(ClientScreen{1180, 820, 2.0, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(phone.pumpUntil([&] { return phone.answerer().openLabels().size() == 4; }))
            << host.log();
    }

    // Pinging meanwhile, as a device's app does.
    bool until(const std::function<bool()>& done, double seconds = 10) {
        return phone.pumpAlive(done, seconds);
    }

    std::vector<std::string> textsSent() {
        std::vector<std::string> texts;
        for (const auto& message : phone.frames())
            if (const auto* clipboard = message.as<ChannelMessage::Clipboard>())
                texts.push_back(clipboard->text);
        return texts;
    }

    bool sent(const std::string& text) {
        const auto texts = textsSent();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Another X client copies text onto the clipboard and keeps it until the selection is taken.
    void copyOnX(const QByteArray& text) {
        auto owner = std::make_unique<QProcess>();
        owner->start("xclip", {"-quiet", "-selection", "clipboard", "-i"});
        ASSERT_TRUE(owner->waitForStarted());
        owner->write(text);
        owner->closeWriteChannel();
        xclips.push_back(std::move(owner));
    }

    QByteArray pasteFromX() {
        QProcess reader;
        reader.start("xclip", {"-selection", "clipboard", "-t", "UTF8_STRING", "-o"});
        until([&reader] { return reader.state() == QProcess::NotRunning; }, 10);
        return reader.readAllStandardOutput();
    }

    // Pings on "frames" one after another while `going` holds and for `after` seconds more: the
    // slowest answer, and the most the host's resident memory rose over `base` meanwhile.
    struct Costs {
        qint64 slowestPongMs = 0;
        std::size_t grownBytes = 0;
    };
    Costs pingWhile(const std::function<bool()>& going, double after, std::size_t base) {
        Costs costs;
        QElapsedTimer since;
        since.start();
        qint64 stoppedAt = -1;
        for (double t = 1;; ++t) {
            const auto rss = residentBytes(host.pid());
            costs.grownBytes = std::max(costs.grownBytes, rss > base ? rss - base : 0);
            if (stoppedAt < 0 && !going())
                stoppedAt = since.elapsed();
            if (stoppedAt >= 0 && since.elapsed() - stoppedAt >= after * 1000)
                return costs;
            QElapsedTimer pong;
            pong.start();
            EXPECT_TRUE(phone.send(ChannelMessage::Ping{t}));
            const auto frames = [&] {
                const auto all = phone.frames();
                return std::count(all.begin(), all.end(), ChannelMessage{ChannelMessage::Pong{t}});
            };
            if (!phone.pumpUntil([&] { return frames() > 0; }, 10)) {
                ADD_FAILURE() << "no pong " << t << "\n" << host.log();
                return costs;
            }
            costs.slowestPongMs = std::max(costs.slowestPongMs, pong.elapsed());
            phone.pumpUntil([&] { return pong.elapsed() >= 200; }, 1);
        }
    }

    void TearDown() override {
        for (auto& owner : xclips) {
            owner->kill();
            owner->waitForFinished();
        }
    }

    e2e::HostProcess host;
    std::optional<DeviceIdentity> identity;
    testdevice::SessionDevice phone{"Phone"};
    std::vector<std::unique_ptr<QProcess>> xclips;
};

// A slow owner answers the host's request for its targets only once a password manager has taken
// the clipboard; the password manager answers at once. Six rounds of it, then a plain copy.
TEST_F(X11ClipboardOwnersTest, APasswordManagersTextNeverReachesTheDeviceInARace) {
    connect();
    std::vector<std::unique_ptr<ClipboardOwner>> managers;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ClipboardOwner slow(
            {"--offer", "UTF8_STRING", "--text", "the slow owner's", "--answer-targets-when-lost"});
        ASSERT_TRUE(until([&] { return slow.said("asked TARGETS"); })) << host.log();
        managers.push_back(std::make_unique<ClipboardOwner>(passwordManager));
        ASSERT_TRUE(until([&] {
            return slow.said("answered TARGETS") && managers.back()->said("asked TARGETS");
        })) << host.log();
    }
    copyOnX("after the race");
    ASSERT_TRUE(until([&] { return sent("after the race"); })) << host.log();
    EXPECT_FALSE(sent("hunter2"));
    for (const auto& manager : managers)
        EXPECT_EQ(manager->asked(), std::vector<std::string>{"TARGETS"});
}

// Copies made while no device is connected, a large one and a password manager's, stay with their
// owners, as does the one there when the session starts; one made during the session is sent.
TEST_F(X11ClipboardOwnersTest, AnIdleHostAsksNoOwnerAndSendsOnlyWhatIsCopiedInTheSession) {
    ClipboardOwner large({"--size", "3000000", "--offer", "UTF8_STRING", "--offer", "image/png"});
    ClipboardOwner marked(passwordManager);
    ASSERT_TRUE(large.says("owner") && marked.says("owner"));
    connect();
    copyOnX("copied in the session");
    ASSERT_TRUE(until([&] { return sent("copied in the session"); })) << host.log();
    EXPECT_EQ(textsSent(), std::vector<std::string>{"copied in the session"});
    EXPECT_EQ(large.asked(), std::vector<std::string>{});
    EXPECT_EQ(marked.asked(), std::vector<std::string>{});
}

// An owner offering text and every image type as 200 MB each in pieces, then one whose list of
// targets holds a million atoms: the host reads a few pieces and the head of the list, the
// session's pings are answered throughout, and the device's text can be pasted at once after.
TEST_F(X11ClipboardOwnersTest, HugeCopiesCostTheHostNeitherMemoryNorItsSession) {
    connect();
    // The session's own start settles first.
    pingWhile([] { return false; }, 2, 0);
    auto base = residentBytes(host.pid());
    ASSERT_GT(base, 0u);
    ClipboardOwner large(QStringList{"--size", "200000000"} + textAndEveryImage);
    const auto largeCosts = pingWhile([&] { return !large.transferred(); }, 3, base);
    ASSERT_TRUE(large.transferred()) << host.log();
    std::cout << "[ 200 MB   ] read " << *large.transferred() << " bytes of it, memory grew "
              << largeCosts.grownBytes / 1'000'000.0 << " MB, the slowest pong took "
              << largeCosts.slowestPongMs << " ms\n";
    EXPECT_EQ(large.asked(), (std::vector<std::string>{"TARGETS", "UTF8_STRING"}));
    EXPECT_LT(*large.transferred(), 10'000'000u);
    // Ceilings far above what it costs, for a loaded machine: reading every type whole held
    // hundreds of megabytes.
    EXPECT_LT(largeCosts.grownBytes, 100'000'000u);
    EXPECT_LT(largeCosts.slowestPongMs, 5000);

    // The device's text goes as soon as the list has reached the host.
    base = residentBytes(host.pid());
    ClipboardOwner list({"--targets-count", "1000000", "--offer", "UTF8_STRING"});
    ASSERT_TRUE(until([&] { return list.said("answered TARGETS"); })) << host.log();
    QElapsedTimer pasted;
    pasted.start();
    ASSERT_TRUE(phone.send(ChannelMessage::Clipboard{"from the device"}));
    ASSERT_TRUE(until([&] { return pasteFromX() == "from the device"; })) << host.log();
    const auto pastedMs = pasted.elapsed();
    const auto listCosts = pingWhile([] { return false; }, 2, base);
    std::cout << "[ 1M atoms ] the device's text was pasted after " << pastedMs
              << " ms; memory grew " << listCosts.grownBytes / 1'000'000.0 << " MB\n";
    EXPECT_LT(pastedMs, 10'000);
    EXPECT_LT(listCosts.grownBytes, 50'000'000u);
}

} // namespace
} // namespace orvanta
