// The host on a real X server: the X clipboard both ways, and the sound server's sound. Runs
// under tools/x11-session and tools/pulse-session inside the private network; without them the
// tests skip.
#include "OrvantaKit/clipboard/ImageMessage.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "tools/testdevice/SessionDevice.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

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
        connect();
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
    })) << pasted.size() << " bytes";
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

} // namespace
} // namespace orvanta
