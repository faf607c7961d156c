// The host on a real X server: the X clipboard both ways, also against hostile owners of the
// clipboard, the sound server's sound, and the picture's rate with the sound on. Runs under
// tools/x11-session and tools/pulse-session inside the private network; without them the tests
// skip.
#include "OrvantaKit/clipboard/ImageMessage.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "e2e/x11/TestXClient.h"
#include "platform/testing/ClipboardOwner.h"
#include "tools/testdevice/SessionDevice.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef ORVANTA_X11_TEST_CLIENT
#error "ORVANTA_X11_TEST_CLIENT names the test's X client"
#endif

namespace orvanta {
namespace {

using Format = ImageMessage::Format;

bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// A tone played into the sound server's default output for as long as it lives.
class Tone {
public:
    explicit Tone(double hertz) {
        gst_init(nullptr, nullptr);
        const auto description =
            "audiotestsrc is-live=true wave=sine volume=0.5 freq=" + std::to_string(hertz) +
            " ! audioconvert ! pulsesink";
        pipeline_ = gst_parse_launch(description.c_str(), nullptr);
        if (pipeline_ != nullptr)
            gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Tone() {
        if (pipeline_ != nullptr) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }
    Tone(const Tone&) = delete;
    Tone& operator=(const Tone&) = delete;

private:
    GstElement* pipeline_ = nullptr;
};

class X11HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        startHost();
        if (!IsSkipped() && !HasFatalFailure())
            connect();
    }

    void startHost() {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        if (!named("DISPLAY"))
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

    // Pinging meanwhile, as a device's app does: the host ends a session it hears nothing from for
    // 12 s, and a slowed run's waits are longer than that.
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
        owners.push_back(std::move(owner));
    }

    // What another X client reads from the clipboard as this target.
    QByteArray pasteFromX(const char* target) {
        QProcess reader;
        reader.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
        until([&reader] { return reader.state() == QProcess::NotRunning; }, 10);
        return reader.readAllStandardOutput();
    }

    void TearDown() override {
        for (auto& owner : owners) {
            owner->kill();
            owner->waitForFinished();
        }
    }

    e2e::HostProcess host;
    std::optional<DeviceIdentity> identity;
    testdevice::SessionDevice phone{"Phone"};
    std::vector<std::unique_ptr<QProcess>> owners;
};

TEST_F(X11HostTest, TextCopiedOnTheXClipboardReachesTheDevice) {
    // The session's watch has taken what was there at its start as seen: wait for a tick.
    until([] { return false; }, 1.6);
    copyOnX("copied on X — ünïcode");
    ASSERT_TRUE(until([&] { return !textsSent().empty(); }, 10)) << host.log();
    EXPECT_EQ(textsSent(), std::vector<std::string>{"copied on X — ünïcode"});
}

// A client that owns the clipboard and never answers, taking it again every 5 s: the session
// goes on as ever, and the device's text lands once the owner is gone.
TEST_F(X11HostTest, AClipboardOwnerThatNeverAnswersHoldsUpNoPong) {
    QProcess silent;
    silent.start(QStringLiteral(ORVANTA_X11_SILENT_OWNER),
                 {QStringLiteral("--retake"), QStringLiteral("5")});
    ASSERT_TRUE(silent.waitForStarted());
    const auto pongs = [&](double t) {
        const auto frames = phone.frames();
        return std::count(frames.begin(), frames.end(), ChannelMessage{ChannelMessage::Pong{t}});
    };
    // A ping a second for 30 s, each answered well before the next: the old reading of a silent
    // owner held the host 14 s at a time.
    QElapsedTimer slowest;
    qint64 longest = 0;
    for (int i = 1; i <= 30; ++i) {
        const double t = i;
        slowest.start();
        ASSERT_TRUE(
            phone.answerer().send("frames", R"({"type":"ping","t":)" + std::to_string(i) + "}"));
        ASSERT_TRUE(until([&] { return pongs(t) == 1; }, 10)) << host.log();
        longest = std::max(longest, slowest.elapsed());
        until([&] { return slowest.elapsed() >= 1000; }, 2);
    }
    // Generous for a loaded machine; a held main loop shows as 14 s and more.
    EXPECT_LT(longest, 5000) << host.log();
    std::cout << "[ pongs    ] the slowest took " << longest << " ms\n";
    EXPECT_TRUE(host.waitForLine("host: a copy on the X clipboard was skipped — its owner didn't "
                                 "answer within 2 s",
                                 0))
        << host.log();

    silent.kill();
    silent.waitForFinished();
    ASSERT_TRUE(
        phone.answerer().send("frames", R"({"type":"clipboard","text":"from the device"})"));
    ASSERT_TRUE(until([&] { return host.waitForLine("host: clipboard ← client", 0); }))
        << host.log();
    EXPECT_EQ(pasteFromX("UTF8_STRING"), QByteArray("from the device"));
}

TEST_F(X11HostTest, AnImageFromTheDeviceReadsBackFromTheXClipboardAsPng) {
    QImage source(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(x * 4, y * 5, 120));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    source.save(&buffer, "PNG");
    ASSERT_TRUE(phone.answerer().sendImage(Format::png, Bytes(encoded.begin(), encoded.end())));
    ASSERT_TRUE(until([&] { return host.waitForLine("host: clipboard ← client (an image)", 0); }))
        << host.log();

    // The host takes the clipboard on its own X connection's thread, just after that line.
    QByteArray pasted;
    ASSERT_TRUE(until([&] {
        pasted = pasteFromX("image/png");
        return pasted.startsWith("\x89PNG");
    })) << pasted.size()
        << " bytes";
    const QImage image = QImage::fromData(pasted, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.convertToFormat(QImage::Format_RGB32) == source);
    // The host's own write is never sent back to the device.
    until([] { return false; }, 1.6);
    EXPECT_TRUE(textsSent().empty());
    EXPECT_TRUE(phone.answerer().images().empty());
}

TEST_F(X11HostTest, AToneOnTheDefaultOutputReachesTheDeviceAsOpusAtItsPitch) {
    if (!named("PULSE_SERVER"))
        GTEST_SKIP() << "needs the private sound server of tools/pulse-session";
    const Tone tone(1000);
    const auto& device = phone.answerer();
    // The first packets may carry the start of the tone: judge it once half a second has come.
    until([&] { return device.sound().decoded >= 50; }, 30);
    ASSERT_GE(device.sound().decoded, 50) << host.log();
    EXPECT_TRUE(host.waitForLine("@60fps), sound on", 0)) << host.log();
    EXPECT_EQ(device.sound().channels, 2u);
    EXPECT_GT(device.sound().loudest, 0.2f);
    EXPECT_NEAR(device.sound().hertz, 1000, 30);
}

// The resident memory of a process, in bytes; 0 when it can't be read.
std::size_t residentBytes(std::int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// The host against clipboard owners that race, sit idle beside it or offer more than any
// application would: what the host asks them, what reaches the device, and what it costs the
// host. The device connects when a test says.
class X11ClipboardOwnersTest : public X11HostTest {
protected:
    using Owner = testing::ClipboardOwner;

    void SetUp() override { startHost(); }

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
};

// A slow owner answers the host's request for its targets only once a password manager has taken
// the clipboard; the password manager answers at once. Six rounds of it, then a plain copy.
TEST_F(X11ClipboardOwnersTest, APasswordManagersTextNeverReachesTheDeviceInARace) {
    connect();
    std::vector<std::unique_ptr<Owner>> managers;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Owner slow(
            {"--offer", "UTF8_STRING", "--text", "the slow owner's", "--answer-targets-when-lost"});
        ASSERT_TRUE(until([&] { return slow.said("asked TARGETS"); })) << host.log();
        managers.push_back(std::make_unique<Owner>(Owner::passwordManager()));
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
    Owner large({"--size", "3000000", "--offer", "UTF8_STRING", "--offer", "image/png"});
    Owner marked(Owner::passwordManager());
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
    Owner large(QStringList{"--size", "200000000"} + Owner::textAndEveryImage());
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
    Owner list({"--targets-count", "1000000", "--offer", "UTF8_STRING"});
    ASSERT_TRUE(until([&] { return list.said("answered TARGETS"); })) << host.log();
    QElapsedTimer pasted;
    pasted.start();
    ASSERT_TRUE(phone.send(ChannelMessage::Clipboard{"from the device"}));
    ASSERT_TRUE(until([&] { return pasteFromX("UTF8_STRING") == "from the device"; }))
        << host.log();
    const auto pastedMs = pasted.elapsed();
    const auto listCosts = pingWhile([] { return false; }, 2, base);
    std::cout << "[ 1M atoms ] the device's text was pasted after " << pastedMs
              << " ms; memory grew " << listCosts.grownBytes / 1'000'000.0 << " MB\n";
    EXPECT_LT(pastedMs, 10'000);
    EXPECT_LT(listCosts.grownBytes, 50'000'000u);
}

// The host's own count of the pictures its capture fed, as its log tells it every 120th: the
// seconds past the hour of each line, and the count.
struct Fed {
    double at = 0;
    long count = 0;
};

std::vector<Fed> picturesFed(const e2e::HostProcess& host) {
    std::vector<Fed> fed;
    std::istringstream lines(e2e::fileText(host.logFile()).value_or(""));
    static const std::regex line("^(\\d\\d):(\\d\\d\\.\\d\\d\\d) host: (\\d+) frames fed \\(");
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (std::regex_search(text, match, line))
            fed.push_back({std::stod(match[1]) * 60 + std::stod(match[2]), std::stol(match[3])});
    }
    return fed;
}

// Seconds from one log stamp to a later one, across the hour.
double secondsBetween(double from, double to) {
    return std::fmod(to - from + 3600, 3600);
}

// The picture of a desktop whose sound is captured comes at the pace of the encoder, not at the
// capture's one-second fallback: the stream with the sound beside it passes the encoder's word
// that it took the last picture on to the picture's own stream.
TEST_F(X11HostTest, AWindowDrawingWithoutPauseKeepsThePictureAtItsRateWithTheSoundOn) {
    if (!named("PULSE_SERVER"))
        GTEST_SKIP() << "needs the private sound server of tools/pulse-session";
    ASSERT_TRUE(until([&] { return host.waitForLine("@60fps), sound on", 0); })) << host.log();
    std::optional<Rect> device;
    ASSERT_TRUE(until([&] {
        device = e2e::TestXClient::monitor("Orvanta Virtual Display");
        return device.has_value();
    })) << e2e::TestXClient::monitors();

    // A window in the middle of the device's display, changing 60 times a second as a playing
    // video does. The window manager may not know of the display yet, and would put a window it
    // manages on a monitor it knows.
    QProcess video;
    video.start(ORVANTA_X11_TEST_CLIENT,
                {"--title", "Video", "--animate", "60", "--override-redirect", "--geometry",
                 QString("640x360+%1+%2")
                     .arg(static_cast<int>(device->minX() + device->size.width / 2) - 320)
                     .arg(static_cast<int>(device->minY() + device->size.height / 2) - 180)});
    std::string said;
    ASSERT_TRUE(until([&] {
        said += video.readAllStandardOutput().toStdString();
        return said.find("ready ") != std::string::npos;
    })) << said;
    const e2e::TestXClient x;
    const auto frame = x.frame(std::stoul(said.substr(said.find("ready ") + 6), nullptr, 16));
    ASSERT_TRUE(frame.minX() >= device->minX() && frame.maxX() <= device->maxX() &&
                frame.minY() >= device->minY() && frame.maxY() <= device->maxY())
        << "the window is not on the device's display";

    // The best span of at least 5 s of its log after the window drew: a floor far below the rate
    // of a quiet machine (50 and more), and far above the fallback's one a second (with still
    // repeats, a few). A busy machine may slow the encoder, and with it the capture, for a while;
    // the fallback holds the picture back the whole time.
    constexpr double span = 5;
    constexpr double floor = 20;
    const auto before = picturesFed(host).size();
    double best = 0;
    until(
        [&] {
            const auto fed = picturesFed(host);
            for (auto from = before; from < fed.size(); ++from)
                for (auto to = from + 1; to < fed.size(); ++to) {
                    const double seconds = secondsBetween(fed[from].at, fed[to].at);
                    if (seconds < span)
                        continue;
                    best = std::max(best, (fed[to].count - fed[from].count) / seconds);
                    break;
                }
            return best >= floor;
        },
        30);
    std::cout << "[ rate     ] " << best << " pictures a second\n";
    EXPECT_GE(best, floor) << "the best 5 s of a 30 s wait (scaled)\n" << host.log();
    video.kill();
    video.waitForFinished(2000);
}

} // namespace
} // namespace orvanta
