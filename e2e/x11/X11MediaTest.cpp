// The host on a real X server: the X clipboard both ways, also against hostile owners of the
// clipboard, the sound server's sound, and the picture's rate with the sound on. Runs under
// tools/x11-session and tools/pulse-session inside the private network; without them the tests
// skip.
#include "OrvantaKit/clipboard/ImageMessage.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "e2e/x11/TestXClient.h"
#include "platform/testing/ClipboardOwner.h"
#include "tools/testdevice/BrowserDevice.h"
#include "tools/testdevice/SessionDevice.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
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

    // Another X client (xclip) copies onto the clipboard and keeps the copy until the selection
    // is taken: `content` as text, unless `arguments` name its type or a file to copy.
    QProcess& copyOnX(const QByteArray& content, const QStringList& arguments = {}) {
        auto owner = std::make_unique<QProcess>();
        // It says on standard error which request it waits for.
        owner->setProcessChannelMode(QProcess::MergedChannels);
        owner->start("xclip", QStringList{"-quiet", "-selection", "clipboard", "-i"} + arguments);
        EXPECT_TRUE(owner->waitForStarted());
        owner->write(content);
        owner->closeWriteChannel();
        owners.push_back(std::move(owner));
        return *owners.back();
    }

    // Whether xclip says it waits for its request numbered `number`: it served all before it
    // whole. (It counts no request for its targets.)
    bool xclipWaitsFor(QProcess& xclip, int number, double seconds = 10) {
        const QByteArray line =
            "Waiting for selection request number " + QByteArray::number(number) + "\n";
        return until([&] { return xclip.peek(1 << 16).contains(line); }, seconds);
    }

    // What another X client reads from the clipboard as this target. (Its output is read here:
    // with no session the device's pumping reads no pipe.)
    QByteArray pasteFromX(const char* target, double seconds = 10) {
        QProcess reader;
        reader.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
        until(
            [&reader] {
                reader.waitForReadyRead(10);
                return reader.state() == QProcess::NotRunning;
            },
            seconds);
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

// xclip sends a copy this long in pieces. The host, which can't send it, still takes it to its
// end, as xclip expects: xclip waited for ever on a transfer the host had left, and served no one.
TEST_F(X11HostTest, AnXclipTextTooLongToSendStillPastesWhole) {
    until([] { return false; }, 1.6);
    const QByteArray text(1'200'000, 't');
    QProcess& xclip = copyOnX(text);
    // The host's request was its first.
    ASSERT_TRUE(xclipWaitsFor(xclip, 2)) << xclip.peek(1 << 16).toStdString() << host.log();
    EXPECT_TRUE(pasteFromX("UTF8_STRING") == text);
    EXPECT_TRUE(textsSent().empty());
}

// xsel serves a copy in pieces otherwise than xclip: it announces the size, and once the reader
// has deleted the empty last piece it stops watching the reader's window; a window gone before
// then kills it ("BadWindow") and the copy with it. Copies of 1 and 3 MB, each replacing the one
// before, the last as the session ends: the host takes each to its end, each pastes back whole
// afterwards, and each xsel ends only when the next copy takes the clipboard. (xsel serves two
// transfers in pieces at once wrongly, whoever reads: the paste waits for its word that the
// host's has ended.)
TEST_F(X11HostTest, XselCopiesTooLongToSendPasteBackWhole) {
    if (QStandardPaths::findExecutable("xsel").isEmpty())
        GTEST_SKIP() << "xsel is missing (scripts/setup installs it)";
    until([] { return false; }, 1.6);
    QTemporaryDir folder;
    std::vector<std::unique_ptr<QProcess>> copies;
    const std::array<int, 5> sizes = {1'000'000, 3'000'000, 1'000'000, 3'000'000, 3'000'000};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(i);
        QByteArray text(sizes[i], static_cast<char>('a' + i));
        text[text.size() / 2] = '!';
        const QString file = folder.filePath(QString::number(i));
        QFile input(file);
        ASSERT_TRUE(input.open(QIODevice::WriteOnly) && input.write(text) == text.size());
        input.close();
        auto xsel = std::make_unique<QProcess>();
        xsel->setProcessChannelMode(QProcess::MergedChannels);
        xsel->setStandardInputFile(file);
        // It says what it serves, and "Set si to state S_NULL" when a transfer in pieces ended,
        // each line as it happens.
        xsel->start("stdbuf",
                    {"-oL", "-eL", "xsel", "-vvvv", "--nodetach", "--clipboard", "--input"});
        ASSERT_TRUE(xsel->waitForStarted());
        QProcess& copy = *xsel;
        copies.push_back(std::move(xsel));
        if (i + 1 == sizes.size()) {
            ASSERT_TRUE(until([&] { return copy.peek(1 << 16).contains("large data transfer"); }));
            ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
        }
        QByteArray said;
        ASSERT_TRUE(until([&] {
            copy.waitForReadyRead(10);
            said += copy.readAll();
            return said.contains("Set si to state S_NULL");
        })) << said.right(2000).toStdString()
            << host.log();
        EXPECT_TRUE(pasteFromX("UTF8_STRING") == text) << host.log();
        if (i > 0) {
            QProcess& before = *copies[i - 1];
            ASSERT_TRUE(until([&] { return before.state() == QProcess::NotRunning; }));
            EXPECT_EQ(before.exitCode(), 0) << before.readAll().right(2000).toStdString();
        }
        EXPECT_EQ(copy.state(), QProcess::Running) << copy.readAll().right(2000).toStdString();
    }
    EXPECT_TRUE(textsSent().empty());
    for (auto& xsel : copies)
        xsel->kill();
}

// The session ends while the host's request for a copy waits on xclip, held still: once it goes
// on, its answer finds the window the host asked from (Xlib's programs die of writing to one that
// is gone), and it serves other clients.
TEST_F(X11HostTest, ASessionEndingWhileTheHostReadsLeavesXclipServing) {
    until([] { return false; }, 1.6);
    QByteArray image(20'000'000, 'i');
    for (qsizetype i = 0; i < image.size(); i += 4093)
        image[i] = static_cast<char>(i % 251);
    QProcess& xclip = copyOnX(image, {"-t", "image/png"});
    ASSERT_TRUE(xclipWaitsFor(xclip, 1));
    const auto pid = static_cast<pid_t>(xclip.processId());
    ::kill(pid, SIGSTOP);
    // The host hears of the copy and asks for it within moments.
    phone.pumpFor(0.3);
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    const bool ended = until([&] { return host.waitForLine("host: session ended", 0); });
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(ended) << host.log();
    // With the session gone the device's pumping waits on nothing: the pastes wait themselves.
    const auto paste = [](const char* target) {
        QProcess reader;
        reader.start("xclip", {"-selection", "clipboard", "-t", target, "-o"});
        reader.waitForFinished(static_cast<int>(testing::scaledMs(2).count()));
        return reader.readAllStandardOutput();
    };
    // It takes no request while it answers the host's.
    QElapsedTimer waited;
    waited.start();
    while (!paste("TARGETS").contains("image/png"))
        ASSERT_LT(waited.elapsed(), testing::scaledMs(20).count())
            << xclip.readAll().toStdString() << host.log();
    EXPECT_TRUE(paste("image/png") == image);
    EXPECT_EQ(xclip.state(), QProcess::Running);
}

// A device's stack takes messages of at most 262,144 bytes: the longest text the host sends fits
// one with its wrapper, and a longer copy is not sent at all, which the log says once. The device
// pings meanwhile: its webrtcbin hands the pongs up between the pieces of a message this long,
// and the message still arrives whole.
TEST_F(X11HostTest, TheLongestTextCopiedOnXGoesInOneMessageADeviceTakes) {
    until([] { return false; }, 1.6);
    const std::string longest(WireLimits::hostClipboardText, 'q');
    copyOnX(QByteArray::fromStdString(longest));
    ASSERT_TRUE(until([&] { return !textsSent().empty(); })) << host.log();
    QProcess& tooLong = copyOnX(QByteArray(WireLimits::clipboardText, 'l'));
    ASSERT_TRUE(until([&] {
        return tooLong.peek(1 << 16).contains("Waiting for selection request number 2\n");
    })) << host.log();
    // The watch's next look at the clipboard would send it.
    until([] { return false; }, 1.6);
    const auto lines = host.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("host: a text copied on X wasn't sent") !=
                                       std::string::npos;
                            }),
              1)
        << host.log();
    EXPECT_EQ(textsSent(), std::vector<std::string>{longest});
    for (const auto& message : phone.answerer().messages("frames"))
        if (WireCodec::decodeChannel(bytesOf(message)).as<ChannelMessage::Clipboard>())
            EXPECT_EQ(message.size(), WireLimits::deviceMessage);
    EXPECT_FALSE(host.waitForLine("too big for one message", 0));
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

// A memory figure of a process ("VmRSS:", its resident memory; "VmHWM:", its peak), in bytes; 0
// when it can't be read.
std::size_t memoryBytes(std::int64_t pid, const std::string& field = "VmRSS:") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::stoull(line.substr(field.size())) * 1024;
    return 0;
}

std::size_t residentBytes(std::int64_t pid) {
    return memoryBytes(pid);
}

// The process's peak resident memory counts from what it holds now.
void restartPeak(std::int64_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// CRC-32 as PNG's chunks carry it.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void bigEndian(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Writes a real PNG at 8 bits a channel, grey or (with `rgba`) red, green, blue and alpha, every
// row alike and stored without compression, so that the file is as large as its pixels: a byte a
// channel and one more a row (at most 65,534 bytes a row), and a few bytes a megabyte more. Its
// size in bytes.
std::size_t writeRampPng(const std::string& path, std::uint32_t width, std::uint32_t height,
                         bool rgba = false) {
    std::ofstream out(path, std::ios::binary);
    std::size_t size = 0;
    const auto chunk = [&](const char* type, const Bytes& data) {
        Bytes whole;
        bigEndian(whole, static_cast<std::uint32_t>(data.size()));
        whole.insert(whole.end(), type, type + 4);
        whole.insert(whole.end(), data.begin(), data.end());
        bigEndian(whole, crc32(0, whole.data() + 4, whole.size() - 4));
        out.write(reinterpret_cast<const char*>(whole.data()),
                  static_cast<std::streamsize>(whole.size()));
        size += whole.size();
    };
    out.write("\x89PNG\r\n\x1a\n", 8);
    size += 8;
    Bytes header;
    bigEndian(header, width);
    bigEndian(header, height);
    header.insert(header.end(), {8, static_cast<std::uint8_t>(rgba ? 6 : 0), 0, 0, 0});
    chunk("IHDR", header);
    // Each row is one stored deflate block: no filter, then a ramp, of grey or of each channel.
    const std::uint32_t rowBytes = width * (rgba ? 4 : 1);
    Bytes row(rowBytes + 1);
    for (std::uint32_t x = 0; x < rowBytes; ++x)
        row[x + 1] = static_cast<std::uint8_t>(!rgba ? x : x % 4 == 3 ? 255 : x / 4 + x % 4 * 85);
    const auto block = [&row](bool last) {
        const auto length = static_cast<std::uint16_t>(row.size());
        Bytes stored = {
            static_cast<std::uint8_t>(last ? 1 : 0), static_cast<std::uint8_t>(length & 0xFF),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(~length & 0xFF),
            static_cast<std::uint8_t>((~length >> 8) & 0xFF)};
        stored.insert(stored.end(), row.begin(), row.end());
        return stored;
    };
    // Adler-32 of the rows, a row at a time: its sum, and the sum weighted by distance from its
    // end.
    std::uint64_t rowSum = 0;
    std::uint64_t rowWeighted = 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        rowSum += row[i];
        rowWeighted += (row.size() - i) * row[i];
    }
    std::uint64_t a = 1;
    std::uint64_t b = 0;
    // The zlib header, then as many alike rows a chunk as make about a megabyte.
    const std::uint32_t rowsAChunk = std::max<std::uint32_t>(1, (1 << 20) / (rowBytes + 6));
    Bytes alike;
    for (std::uint32_t i = 0; i < rowsAChunk; ++i) {
        const auto stored = block(false);
        alike.insert(alike.end(), stored.begin(), stored.end());
    }
    chunk("IDAT", {0x78, 0x01});
    std::uint32_t written = 0;
    const auto addRows = [&](std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            b = (b + row.size() * a + rowWeighted) % 65521;
            a = (a + rowSum) % 65521;
        }
        written += count;
    };
    while (height - written > rowsAChunk) {
        chunk("IDAT", alike);
        addRows(rowsAChunk);
    }
    Bytes rest;
    while (written < height) {
        const auto stored = block(written + 1 == height);
        rest.insert(rest.end(), stored.begin(), stored.end());
        addRows(1);
    }
    bigEndian(rest, static_cast<std::uint32_t>((b << 16) | a));
    chunk("IDAT", rest);
    chunk("IEND", {});
    return out.good() ? size : 0;
}

// A picture with something of a desktop and something of a photo in it: gradients, blocks with
// hard edges and some noise, so that it neither compresses to nothing nor is random.
QImage testPicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int block = (x / 96 + y / 64) % 3;
            line[x] = qRgb((x * 255 / width + static_cast<int>(noise >> 29)) & 0xFF,
                           (y * 255 / height) ^ (block * 40), block * 90);
        }
    }
    return picture;
}

// The picture as a file of this format (Qt's writer); `quality` as Qt's writer takes it.
QByteArray fileOf(const QImage& picture, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(picture)) << format;
    return bytes;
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

    // Pings on "frames" every `interval` seconds, whether or not the last was answered, until
    // `done` holds or `seconds` pass (scaled for the run): the longest any ping waited for its
    // pong, in seconds (one never answered counts until the end).
    double pingsEveryUntil(double interval, const std::function<bool()>& done, double seconds) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + testing::scaledMs(seconds);
        std::map<double, Clock::time_point> waiting;
        Clock::time_point sent{};
        std::size_t seen = phone.frames().size();
        double slowest = 0;
        while (!done() && Clock::now() < end) {
            if (Clock::now() - sent >= std::chrono::duration<double>(interval)) {
                sent = Clock::now();
                waiting[nextPing] = sent;
                EXPECT_TRUE(phone.send(ChannelMessage::Ping{nextPing}));
                ++nextPing;
            }
            phone.pumpFor(0.01);
            const auto frames = phone.frames();
            for (; seen < frames.size(); ++seen) {
                const auto* pong = frames[seen].as<ChannelMessage::Pong>();
                const auto ping = pong != nullptr ? waiting.find(pong->time) : waiting.end();
                if (ping == waiting.end())
                    continue;
                slowest = std::max(
                    slowest, std::chrono::duration<double>(Clock::now() - ping->second).count());
                waiting.erase(ping);
            }
        }
        for (const auto& [time, at] : waiting)
            slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - at).count());
        return slowest;
    }
    // Apart from the times of the pings that keep the session alive, and rising across calls.
    double nextPing = 1e9;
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
// targets holds a million atoms: the host keeps no piece of the text it can't send (yet takes the
// transfer to its end, as the owner expects) and reads the head of the list, the session's pings
// are answered throughout, and the device's text can be pasted at once after.
TEST_F(X11ClipboardOwnersTest, HugeCopiesCostTheHostNeitherMemoryNorItsSession) {
    connect();
    // The session's own start settles first.
    pingWhile([] { return false; }, 2, 0);
    auto base = residentBytes(host.pid());
    ASSERT_GT(base, 0u);
    Owner large(QStringList{"--size", "200000000"} + Owner::textAndEveryImage());
    const auto largeCosts = pingWhile([&] { return !large.transferred(); }, 3, base);
    ASSERT_TRUE(large.transferred()) << host.log();
    std::cout << "[ 200 MB   ] took " << *large.transferred() << " bytes of it, memory grew "
              << largeCosts.grownBytes / 1'000'000.0 << " MB, the slowest pong took "
              << largeCosts.slowestPongMs << " ms\n";
    EXPECT_EQ(large.asked(), (std::vector<std::string>{"TARGETS", "UTF8_STRING"}));
    EXPECT_TRUE(large.said("sent 200000000 UTF8_STRING"));
    EXPECT_EQ(large.errors(), std::vector<std::string>{});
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

// A transfer in pieces that loses one, deleted before the host took it, is not sent as if whole;
// the log says why, and the next copy goes as ever.
TEST_F(X11ClipboardOwnersTest, ACopyMissingAPieceIsNotSent) {
    connect();
    until([] { return false; }, 1.6);
    Owner owner({"--offer", "UTF8_STRING", "--size", "200000", "--drop-piece", "2"});
    ASSERT_TRUE(until([&] { return owner.said("sent 200000 UTF8_STRING"); })) << host.log();
    ASSERT_TRUE(until([&] {
        return host.waitForLine(
            "host: a copy on the X clipboard was dropped — its pieces didn't add up", 0);
    })) << host.log();
    copyOnX("copied after it");
    ASSERT_TRUE(until([&] { return sent("copied after it"); })) << host.log();
    EXPECT_EQ(textsSent(), std::vector<std::string>{"copied after it"});
}

// A copied image of 256 MiB, a real PNG by INCR from xclip, with more pixels than the host
// decodes: read whole, checked and refused from its header, all off the main thread and with the
// image held once. Pings on "frames" every 250 ms are answered throughout, and the host's peak
// memory grows by about the image. (Reading it on the main thread held the pings 4.5 s, and its
// copies there grew the host by 770 MB.)
TEST_F(X11ClipboardOwnersTest, ALargeImageCopyHoldsUpNoPingAndIsHeldOnce) {
    connect();
    until([] { return false; }, 1.6);
    QTemporaryDir folder;
    const std::string path = folder.filePath("large.png").toStdString();
    const std::size_t size = writeRampPng(path, 16384, 16375);
    ASSERT_GT(size, WireLimits::pasteboardImage - 100'000);
    ASSERT_LE(size, WireLimits::pasteboardImage);
    restartPeak(host.pid());
    const auto base = residentBytes(host.pid());
    QProcess& xclip = copyOnX({}, {"-t", "image/png", QString::fromStdString(path)});
    // It has read the file once it waits for requests.
    ASSERT_TRUE(xclipWaitsFor(xclip, 1));
    std::remove(path.c_str());
    const std::string refused = "host: an image copied on the Mac wasn't sent (imageTooLarge)";
    const double slowest = pingsEveryUntil(
        0.25, [&] { return host.waitForLine(refused, 0); }, 60);
    const auto grown = memoryBytes(host.pid(), "VmHWM:") - base;
    std::cout << "[ 256 MiB  ] the slowest pong took " << slowest * 1000 << " ms; peak memory grew "
              << grown / 1'000'000.0 << " MB\n";
    ASSERT_TRUE(host.waitForLine(refused, 0)) << host.log();
    EXPECT_TRUE(xclipWaitsFor(xclip, 2));
    // Its copies on the main thread grew the host by three times the image.
    EXPECT_LT(slowest, testing::scaled(1.0));
    EXPECT_LT(grown, size * 3 / 2);
}

// Five images copied on X 1.5 s apart, the heaviest first, while the device pings every 50 ms:
// only the latest copy matters, so the last reaches the device with its pixels exact soon after
// its copy, every other either reaches it or is said in the log not to, the pings are answered
// throughout and the session stays. A device's image sent after them is pasted. (The work on each
// copy ran to its end, one after the other: the last came late or never, and the session was
// lost.)
TEST_F(X11ClipboardOwnersTest, ImagesCopiedInARowSendTheLatestAndKeepTheSession) {
    connect();
    until([] { return false; }, 1.6);
    QTemporaryDir folder;
    const QImage last = testPicture(1024, 1024);
    const struct {
        QByteArray file;
        const char* type;
    } copies[] = {
        {fileOf(testPicture(4096, 4096), "png", 100), "image/png"},
        {fileOf(testPicture(4000, 3000), "jpeg", 90), "image/jpeg"},
        {fileOf(testPicture(2048, 2048), "png", 100), "image/png"},
        {fileOf(testPicture(1600, 1200), "tiff"), "image/tiff"},
        {fileOf(last, "png"), "image/png"},
    };
    double slowest = 0;
    QElapsedTimer sinceLast;
    for (std::size_t i = 0; i < std::size(copies); ++i) {
        const QString path = folder.filePath(QString::number(i));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(copies[i].file) > 0);
        file.close();
        QProcess& xclip = copyOnX({}, {"-t", copies[i].type, path});
        ASSERT_TRUE(xclipWaitsFor(xclip, 1));
        sinceLast.start();
        if (i + 1 == std::size(copies))
            break;
        QElapsedTimer apart;
        apart.start();
        slowest = std::max(slowest, pingsEveryUntil(
                                        0.05, [&] { return apart.elapsed() >= 1500; }, 10));
    }
    // Each image that came is decoded once: decoding them all at every look held up the pings'
    // timing by a second.
    std::size_t looked = 0;
    bool lastCame = false;
    const auto arrived = [&] {
        const auto images = phone.answerer().images();
        for (; looked < images.size() && !lastCame; ++looked)
            if (const auto* image = std::get_if<ImageTransfer::Image>(&images[looked]))
                lastCame =
                    QImage::fromData(image->bytes.data(), static_cast<int>(image->bytes.size()))
                        .convertToFormat(QImage::Format_RGB32) == last;
        return lastCame;
    };
    slowest = std::max(slowest, pingsEveryUntil(0.05, arrived, 10));
    const double lastTook = sinceLast.elapsed() / 1000.0;
    std::size_t sent = 0;
    for (const auto& received : phone.answerer().images())
        sent += std::holds_alternative<ImageTransfer::Image>(received) ? 1 : 0;
    const auto lines = host.lines();
    // Not sent: as the host read it off the X clipboard, or as it made the image to send.
    const auto unsent = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("wasn't sent — a newer copy came first") != std::string::npos;
    });
    std::cout << "[ in a row ] the last arrived " << lastTook << " s after its copy; " << sent
              << " sent, " << unsent << " said not sent; the slowest pong took " << slowest * 1000
              << " ms\n";
    ASSERT_TRUE(arrived()) << host.log();
    EXPECT_LT(lastTook, testing::scaled(10));
    EXPECT_LT(slowest, testing::scaled(1));
    EXPECT_EQ(sent + static_cast<std::size_t>(unsent), std::size(copies)) << host.log();
    EXPECT_FALSE(host.waitForLine("host: client timed out", 0));

    const QImage fromDevice = testPicture(800, 600);
    const QByteArray png = fileOf(fromDevice, "png");
    ASSERT_TRUE(phone.answerer().sendImage(Format::png, Bytes(png.begin(), png.end())));
    QByteArray pasted;
    ASSERT_TRUE(until([&] {
        pasted = pasteFromX("image/png");
        return QImage::fromData(pasted, "PNG").convertToFormat(QImage::Format_RGB32) == fromDevice;
    })) << pasted.size()
        << " bytes\n"
        << host.log();
}

// A copied PNG of 268 MB that decodes (8192 × 8190, red, green, blue and alpha), more pixels than
// are sent: read off the clipboard into room set aside once, checked from its header, scaled as
// its rows are read and sent, with the pings on "frames" every 50 ms answered throughout. The host
// grows by about the copy at its peak and gives it back after; copied again, a SIGTERM during its
// work ends the host within the 5 s the README promises. (Decoded whole it grew the host by a
// gigabyte, kept most of it, held the pings up to a second and kept the host from ending.)
TEST_F(X11ClipboardOwnersTest, ALargeImageIsScaledInBoundedMemoryAndAQuitEndsItsWork) {
    connect();
    until([] { return false; }, 1.6);
    QTemporaryDir folder;
    const std::string path = folder.filePath("large.png").toStdString();
    const std::size_t size = writeRampPng(path, 8192, 8190, true);
    ASSERT_GT(size, WireLimits::pasteboardImage - 100'000);
    ASSERT_LE(size, WireLimits::pasteboardImage);
    restartPeak(host.pid());
    const auto base = residentBytes(host.pid());
    QProcess& xclip = copyOnX({}, {"-t", "image/png", QString::fromStdString(path)});
    ASSERT_TRUE(xclipWaitsFor(xclip, 1));
    const std::string sent = "host: clipboard → client (an image, png)";
    const double slowest = pingsEveryUntil(
        0.05, [&] { return host.waitForLine(sent, 0); }, 60);
    ASSERT_TRUE(host.waitForLine(sent, 0)) << host.log();
    const auto peak = memoryBytes(host.pid(), "VmHWM:") - base;
    // What it let go of is given back within moments.
    pingsEveryUntil(
        0.05, [&] { return residentBytes(host.pid()) < base + 100'000'000; }, 10);
    const auto after = residentBytes(host.pid());
    std::cout << "[ 268 MB   ] the slowest pong took " << slowest * 1000 << " ms; peak memory grew "
              << peak / 1'000'000.0 << " MB, and " << (after - std::min(after, base)) / 1'000'000.0
              << " MB after\n";
    // Ceilings above the figures for a loaded machine (273 MB, 70 ms); decoding it whole took a
    // gigabyte and held a ping 1.05 s.
    EXPECT_LT(peak, 300'000'000u);
    EXPECT_LT(after, base + 100'000'000);
    EXPECT_LT(slowest, testing::scaled(0.5));

    // Copied again, its work under way when the host is told to end.
    restartPeak(host.pid());
    QProcess& again = copyOnX({}, {"-t", "image/png", QString::fromStdString(path)});
    ASSERT_TRUE(xclipWaitsFor(again, 1));
    ASSERT_TRUE(until([&] { return memoryBytes(host.pid(), "VmHWM:") > base + size * 9 / 10; }));
    const auto lines = host.lines();
    ASSERT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::string& line) { return line.find(sent) != std::string::npos; }),
              1)
        << "the work ended before the host was told to";
    QElapsedTimer ending;
    ending.start();
    const auto status = host.terminate(testing::scaled(5));
    std::cout << "[ 268 MB   ] SIGTERM during its work ended the host after " << ending.elapsed()
              << " ms\n";
    EXPECT_TRUE(status.has_value()) << host.log();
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
// A browser as the device (headless Chromium): its SCTP hands a text longer than the host's
// partial-delivery point over in pieces, and the pings it sends meanwhile arrive between them.
// Rounds of two of the longest texts a browser sends with a short one between, 20 ms apart, while
// it pings every 10–20 ms: each round's last text lands on the X clipboard exactly, no message is
// dropped and every ping is answered once, in order. ORVANTA_BROWSER_ROUNDS runs more rounds.
class X11BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        if (!named("DISPLAY"))
            GTEST_SKIP() << "needs the private X server of tools/x11-session";
        if (!testdevice::BrowserDevice::available())
            GTEST_SKIP() << "chromium is missing (scripts/setup installs it)";
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(),
                                    {&browser.signaling()});
        ASSERT_TRUE(host.start({"--no-advert", "--ice-address", "127.0.0.1", "--desktop", "x11"}))
            << host.log();
        ASSERT_TRUE(host.waitForLine("host: desktop: X11 on")) << host.log();
        ASSERT_TRUE(browser.start());
        const auto macKey = identity->key()->publicKey();
        ASSERT_TRUE(browser.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(browser.signaling().readChallenge()) << host.log();
        browser.signaling().sendHello(macKey.x963Representation(), {});
        ASSERT_TRUE(browser.answerOffer(
            macKey, ClientScreen{1180, 820, 2.0, std::nullopt, std::nullopt, std::nullopt}))
            << host.log();
        ASSERT_TRUE(browser.pumpUntil([&] {
            const auto open = browser.openLabels();
            return std::find(open.begin(), open.end(), "frames") != open.end();
        })) << host.log();
    }

    QByteArray pasteFromX() {
        QProcess reader;
        reader.start("xclip", {"-selection", "clipboard", "-t", "UTF8_STRING", "-o"});
        reader.waitForFinished(static_cast<int>(testing::scaledMs(10).count()));
        return reader.readAllStandardOutput();
    }

    e2e::HostProcess host;
    std::optional<DeviceIdentity> identity;
    testdevice::BrowserDevice browser{"Browser"};
};

TEST_F(X11BrowserTest, EveryMessageABrowserSendsArrivesWholeAmongItsPings) {
    const char* asked = std::getenv("ORVANTA_BROWSER_ROUNDS");
    const int rounds = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 3;
    // The longest text a browser sends: its message limit counts the whole message.
    constexpr std::size_t longest = WireLimits::deviceMessage - 30;
    const auto text = [](int round, char fill, std::size_t size) {
        std::string made = "round " + std::to_string(round) + " " + fill + " ";
        made.resize(size, fill);
        return made;
    };
    ASSERT_TRUE(browser.startPinging(0.010, 0.020));
    QElapsedTimer clock;
    clock.start();
    qint64 slowestRound = 0;
    for (int round = 1; round <= rounds; ++round) {
        const qint64 began = clock.elapsed();
        const std::string last = text(round, 'c', longest);
        ASSERT_TRUE(browser.sendSpaced({ChannelMessage::Clipboard{text(round, 'a', longest)},
                                        ChannelMessage::Clipboard{text(round, 'b', 1000)},
                                        ChannelMessage::Clipboard{last}},
                                       0.020));
        ASSERT_TRUE(browser.pumpUntil([&] { return pasteFromX().toStdString() == last; }, 15))
            << "round " << round << ": the X clipboard holds "
            << pasteFromX().left(40).toStdString() << "…\n"
            << host.log();
        slowestRound = std::max(slowestRound, clock.elapsed() - began);
    }
    ASSERT_TRUE(browser.stopPinging());
    std::optional<testdevice::BrowserDevice::Pings> pings;
    EXPECT_TRUE(browser.pumpUntil(
        [&] {
            pings = browser.pings();
            return pings && pings->answered == pings->sent;
        },
        10));
    ASSERT_TRUE(pings);
    EXPECT_GT(pings->sent, 0);
    EXPECT_EQ(pings->answered, pings->sent);
    EXPECT_TRUE(pings->inOrder);
    EXPECT_FALSE(host.waitForLine("dropped a data-channel message", 0)) << host.log();
    std::cout << "[ browser  ] " << rounds << " rounds in " << clock.elapsed() << " ms (slowest "
              << slowestRound << " ms); " << pings->answered << " of " << pings->sent
              << " pings answered, the slowest after " << pings->longestWait << " s\n";
}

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
