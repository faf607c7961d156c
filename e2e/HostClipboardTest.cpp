/*
 * Runs the clipboard both ways between a host session and a test device, with a simulated
 * pasteboard on the host's side. Copies made through sim must reach the device as text or image
 * messages. Images sent by the device must land on the pasteboard and be followed by a paste
 * keystroke, or be refused with one log line and no effect. Waits go through alive or until, and
 * the host's log is attached to most checks that can time out.
 */
#include "e2e/SimSession.h"

#include "OrvantaHostCore/clipboard/ClipboardBridge.h"
#include "OrvantaKit/clipboard/ImageMessage.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <chrono>
#include <functional>
#include <ostream>
#include <random>

namespace orvanta {
namespace {

using e2e::describe;
using Type = InputEvent::Type;
using Format = ImageMessage::Format;
using testdevice::TestAnswerer;

// An image of random pixels, which no encoder can shrink much: large enough to fill the
// clipboard channel's buffer many times over.
QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same pixels in every run, so the size of the encoded image doesn't
    // vary from run to run.
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 keeps each pixel in one 32-bit word with 0xFF in the top byte, so only the
        // low 24 bits are random.
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return image;
}

Bytes png(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class HostClipboardTest : public e2e::SimSessionTest {
protected:
    // Fills the pasteboard ahead of the session, so that the first test can tell an old copy from
    // a new one.
    void beforeSession() override {
        ASSERT_TRUE(sim.copy({{"public.utf8-plain-text", textBytes("copied before")}}));
    }

    // Goes through all frames received so far on each call, so a comparison with the whole list
    // also catches a text sent twice.
    std::vector<std::string> textsSent() {
        std::vector<std::string> texts;
        for (const auto& message : phone.frames())
            if (const auto* clipboard = message.as<ChannelMessage::Clipboard>())
                texts.push_back(clipboard->text);
        return texts;
    }

    // Waits as a device whose user only looks: it pings meanwhile, for the host ends a session it
    // hears nothing from for 12 s, and a slowed run's waits are longer than that.
    bool alive(const std::function<bool()>& done, double seconds) {
        return phone.pumpAlive(done, seconds);
    }

    // Entries that hold something other than a finished image are passed over.
    std::vector<ImageTransfer::Image> imagesSent() {
        std::vector<ImageTransfer::Image> images;
        for (const auto& received : phone.answerer().images())
            if (const auto* image = std::get_if<ImageTransfer::Image>(&received))
                images.push_back(*image);
        return images;
    }

};

TEST_F(HostClipboardTest, TextCopiedOnTheHostReachesTheDeviceWithinOneTick) {
    // Two ticks of the watch: what was there before the session stays on the host.
    alive([] { return false; }, 3.2);
    EXPECT_TRUE(textsSent().empty()) << host.log();

    // Taken before the copy, so the measured time includes making it.
    const auto copied = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim.copy({{"public.utf8-plain-text", textBytes("copied now")}}));
    ASSERT_TRUE(alive([&] { return !textsSent().empty(); }, 5)) << host.log();
    // One tick of 1.5 s, and the way over loopback (longer on a slow run).
    EXPECT_LT(std::chrono::steady_clock::now() - copied, testing::scaledMs(2.5));
    EXPECT_EQ(textsSent(), std::vector<std::string>{"copied now"});
}

TEST_F(HostClipboardTest, ANoiseImageCopiedOnTheHostArrivesWhole) {
    const QImage source = noise(1000, 1000);
    const Bytes bytes = png(source);
    // Guards the test itself: an image that fitted the buffer would arrive without the sender ever
    // having to wait.
    ASSERT_GT(bytes.size(), 10 * ImageTransfer::bufferedCeiling) << "the image must stall";
    ASSERT_TRUE(sim.copy({{"public.png", bytes}}));
    ASSERT_TRUE(alive([&] { return !imagesSent().empty(); }, 40)) << host.log();
    const auto image = imagesSent().front();
    EXPECT_EQ(image.format, Format::png);
    const QImage arrived = QImage::fromData(image.bytes.data(), static_cast<int>(image.bytes.size()));
    ASSERT_FALSE(arrived.isNull());
    // PNG is lossless, so the pixels must match exactly. The decoder may choose another pixel
    // format, which is why the image is converted before comparing.
    EXPECT_TRUE(arrived.convertToFormat(QImage::Format_RGB32) == source);
    EXPECT_TRUE(host.waitForLine("host: clipboard → client (an image, png)")) << host.log();
}

TEST_F(HostClipboardTest, TheDevicesImageLandsOnThePasteboardAndIsPasted) {
    const Bytes image = png(noise(64, 48));
    const auto before = sim.pasteboard().changeCount;
    sim.noKeyRepeat();
    // Drops earlier input events, so that those read below come from this paste.
    sim.clearPosted();
    ASSERT_TRUE(phone.answerer().sendImage(Format::png, image));
    ASSERT_TRUE(until([&] {
        // A wait of 0 makes this a single look at the log; until does the waiting around it.
        return host.waitForLine("host: clipboard ← client (an image)", 0);
    })) << host.log();
    const auto pasted = sim.pasteboard();
    // All three representations go in with one write. A second write would raise the count by two.
    EXPECT_EQ(pasted.changeCount, before + 1);
    ASSERT_TRUE(pasted.representations);
    // Asserted, as the at() calls below would throw on a shorter list.
    ASSERT_EQ(pasted.representations->size(), 3u);
    EXPECT_EQ(pasted.representations->at(0), (Pasteboard::Representation{"public.png", image}));
    EXPECT_EQ(pasted.representations->at(1).first, "public.tiff");
    EXPECT_EQ(pasted.representations->at(2).first, ClipboardBridge::markerType);

    // Command-V follows.
    const auto events = postedAtLeast(4);
    // Only these three fields are compared. The modifier flag has to be set before V goes down and
    // stay set until V is up, or the key would arrive as a plain letter; the last event clears it.
    std::vector<std::tuple<Type, std::uint16_t, std::uint64_t>> keys;
    for (const auto& event : events)
        keys.emplace_back(event.type, event.keyCode, event.flags);
    EXPECT_EQ(keys, (decltype(keys){{Type::flagsChanged, 55, 0x100000},
                                    {Type::keyDown, 9, 0x100000},
                                    {Type::keyUp, 9, 0x100000},
                                    {Type::flagsChanged, 55, 0}}))
        << describe(events);
}

// What the device sends on "clipboard", and the one line the host gives it. Each runs in a
// session of its own: the host writes one drop line in ten seconds.
struct Refusal {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    std::string name;
    // Returns whether everything could be sent, so a failure to send isn't mistaken for a refusal.
    std::function<bool(TestAnswerer&)> send;
    std::string line;
};

// googletest finds this by argument type and prints the name instead of the object's raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class HostImageRefusalTest : public HostClipboardTest,
                             public ::testing::WithParamInterface<Refusal> {};

// Announces an image of the given size without sending any of it, so a caller can follow it with
// too much, too little or nothing.
bool header(TestAnswerer& device, std::int64_t bytes) {
    return device.sendImageFrame(WireCodec::encodeImage(ImageMessage::Start{Format::png, bytes}),
                                 false);
}

const std::string dropped = "host: dropped an image from the client (";

// Each case fails at a later step. The first declares 26,214,401 bytes, one more than 25 × 1024 ×
// 1024, and is refused on its header alone. The second declares 10 bytes and sends 20. The third
// is a complete transfer of 100 equal bytes that form no PNG, so it fails only at decoding and
// gets a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Refusals, HostImageRefusalTest,
    ::testing::Values(
        Refusal{"ALargerHeaderThanAnyImage",
                [](TestAnswerer& device) { return header(device, 26'214'401); },
                dropped + "an image of a size it can't be)"},
        Refusal{"ChunksPastTheirHeader",
                [](TestAnswerer& device) {
                    return header(device, 10) && device.sendImageFrame(Bytes(20, 0x42), true);
                },
                dropped + "more bytes than it declared)"},
        Refusal{"AnImageThatDoesNotDecode",
                [](TestAnswerer& device) {
                    return device.sendImage(Format::png, Bytes(100, 0x42));
                },
                "host: an image from the client didn't decode — nothing pasted"}),
    [](const auto& info) { return info.param.name; });

TEST_P(HostImageRefusalTest, LeavesThePasteboardAlone) {
    const auto before = sim.pasteboard().changeCount;
    sim.clearPosted();
    ASSERT_TRUE(GetParam().send(phone.answerer()));
    EXPECT_TRUE(until([&] { return host.waitForLine(GetParam().line, 0); })) << host.log();
    // Time for a paste that must not come.
    until([] { return false; }, 0.5);
    // An unchanged count rules out any write, even one that put the same content back.
    EXPECT_EQ(sim.pasteboard().changeCount, before);
    EXPECT_EQ(sim.posted().value_or(std::vector<InputEvent>{}), std::vector<InputEvent>{});
}

TEST_F(HostClipboardTest, AnImageCutShortByANewHeaderIsNeverPasted) {
    const auto before = sim.pasteboard().changeCount;
    const Bytes first = png(noise(32, 32));
    const Bytes second = png(noise(40, 30));
    // Declares the full size but sends 100 bytes. 32 × 32 random pixels carry 3072 bytes of
    // colour, so the PNG is far longer and the transfer is still open when the next header comes.
    ASSERT_TRUE(header(phone.answerer(), static_cast<std::int64_t>(first.size())));
    ASSERT_TRUE(phone.answerer().sendImageFrame(Bytes(first.begin(), first.begin() + 100), true));
    ASSERT_TRUE(phone.answerer().sendImage(Format::png, second));
    EXPECT_TRUE(until([&] {
        return host.waitForLine(dropped + "a new image before the last was complete)", 0);
    })) << host.log();
    ASSERT_TRUE(until([&] {
        return host.waitForLine("host: clipboard ← client (an image)", 0);
    })) << host.log();
    const auto pasted = sim.pasteboard();
    // One write for two images begun: the first left nothing behind.
    EXPECT_EQ(pasted.changeCount, before + 1);
    ASSERT_TRUE(pasted.representations);
    // The bytes must be those of the second image alone, without the 100 already received for the
    // first.
    EXPECT_EQ(pasted.representations->front(), (Pasteboard::Representation{"public.png", second}));
}

} // namespace
} // namespace orvanta
