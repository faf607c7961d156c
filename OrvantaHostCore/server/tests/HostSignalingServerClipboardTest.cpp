/*
 * Runs the real clipboard bridge between a simulated pasteboard and a fake peer, and checks what
 * crosses in each direction. Text goes straight through; images are worked on away from the main
 * thread, so tests wait for posted results in real time, while the regular look at the pasteboard
 * follows the fixture's clock. Device content is written with a marker beside it, and the tests
 * check that it isn't sent back. A second fixture uses a pasteboard that announces copies itself.
 */
#include "OrvantaHostCore/clipboard/ClipboardBridge.h"
#include "OrvantaHostCore/testing/SessionFixture.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "platform/sim/SimPasteboard.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <chrono>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using Item = std::vector<Pasteboard::Representation>;

const std::string text = "public.utf8-plain-text";
// An empty representation under this type accompanies what the host writes for the device.
const std::string marker = "com.velmora.orvanta.synced";

// Encodes a plain one-colour picture. The write is checked with EXPECT because ASSERT can't be
// used in a function that returns a value.
Bytes image(int width, int height, const char* format) {
    QImage picture(width, height, QImage::Format_RGB888);
    picture.fill(QColor(10, 120, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(picture));
    return Bytes(out.begin(), out.end());
}

// Peer calls about the clipboard, in order.
std::vector<std::string> clipboardCalls(const test::FakeHostPeer& peer) {
    // Matches on the prefix, so "image cancelled" is found as well as images sent.
    std::vector<std::string> found;
    for (const auto& call : peer.calls)
        if (call.rfind("clipboard ", 0) == 0 || call.rfind("image ", 0) == 0)
            found.push_back(call);
    return found;
}

// A session whose Mac has a simulated pasteboard, a lock the test turns, and a keyboard that
// records the keys the host types.
class ClipboardSync : public test::SessionFixture {
protected:
    // The environment is filled in before the server is made from it. The lambdas hold their own
    // shared pointers, so a test can turn the lock or read the keys later through the same
    // objects.
    ClipboardSync() {
        auto& e = fake.environment;
        e.makeClipboard = [pasteboard = pasteboard]() -> std::shared_ptr<HostClipboard> {
            return std::make_shared<ClipboardBridge>(pasteboard);
        };
        e.lockScreen.isLocked = [locked = locked] { return *locked; };
        e.input.physicalKey = [keys = keys](std::int64_t usage, bool down) {
            keys->push_back(std::to_string(usage) + (down ? " down" : " up"));
        };
        server = HostSignalingServer::make(e, webrtc);
        server->start();
        macKey = server->identity->key()->publicKey();
        for (auto* device : {&a})
            server->devices.add(device->publicKey(), device->name, DeviceKind::iPad,
                                e.clock->now());
    }

    static std::vector<std::string> sent(const test::FakeHostPeer& peer) {
        return clipboardCalls(peer);
    }

    // Lets the clipboard queue's results reach the main thread until `done` holds.
    bool settle(const std::function<bool()>& done) {
        // A real-time limit: the work runs on another thread, and moving the fixture's clock would
        // not finish it. On timeout the answer is false, which callers assert on.
        const auto deadline = std::chrono::steady_clock::now() + testing::scaledMs(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            fake.scheduler->waitForPosted(10ms);
        }
        return true;
    }

    std::shared_ptr<SimPasteboard> pasteboard = std::make_shared<SimPasteboard>();
    std::shared_ptr<bool> locked = std::make_shared<bool>(false);
    std::shared_ptr<std::vector<std::string>> keys = std::make_shared<std::vector<std::string>>();
};

// What was on the pasteboard before the session is not sent, and nobody wants copies until a
// device connects.
TEST_F(ClipboardSync, TheOwnersNewTextCopiesGoToTheDeviceEachTime) {
    pasteboard->copy({{text, bytesOf("from before the session")}});
    EXPECT_FALSE(pasteboard->copiesWanted());
    auto peer = connect(a);
    EXPECT_TRUE(pasteboard->copiesWanted());
    advance(1.5);
    EXPECT_TRUE(sent(*peer).empty());

    pasteboard->copy({{text, bytesOf("copied")}});
    // The pasteboard is looked at every 1.5 s: nothing has gone after 1.4 s, and the further 0.1 s
    // sends the text.
    advance(1.4);
    EXPECT_TRUE(sent(*peer).empty());
    advance(0.1);
    // The same text again is a new copy, so it must be sent a second time.
    pasteboard->copy({{text, bytesOf("copied")}});
    advance(1.5);
    EXPECT_EQ(sent(*peer), (std::vector<std::string>{"clipboard copied", "clipboard copied"}));

    // What the device sent is not sent back.
    peer->onClipboard("from the device");
    // The empty marker is written along with the text.
    EXPECT_EQ(pasteboard->content(), (Item{{text, bytesOf("from the device")}, {marker, {}}}));
    advance(3);
    EXPECT_EQ(sent(*peer).size(), 2u);
}

// A device that sends new texts without end gets a minute's worth of lines, then a count.
TEST_F(ClipboardSync, TheDevicesTextsAreLoggedAsAPersonCopiesThenCounted) {
    auto peer = connect(a);
    Log::Capture log;
    // No time passes between the texts, so they all fall within one minute.
    for (int i = 0; i < 1000; ++i)
        peer->onClipboard("text " + std::to_string(i));
    // Limiting the log must not drop texts: the last one still arrives.
    EXPECT_EQ(pasteboard->content(), (Item{{text, bytesOf("text 999")}, {marker, {}}}));
    // The count of the lines held back appears only once the minute is over.
    advance(60);
    const auto lines = log.lines();
    const auto told = std::count(lines.begin(), lines.end(), "host: clipboard ← client");
    EXPECT_GE(told, 1);
    EXPECT_LE(told, 30);
    // Lines told and lines counted must add up to 1000: with 30 told, the summary says 970 more.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "host: clipboard ← client (" + std::to_string(1000 - told) +
                            " more in the last minute)"),
              lines.end());
}

TEST_F(ClipboardSync, ACopyMadeWhileTheMacIsLockedIsNeverSent) {
    auto peer = connect(a);
    *locked = true;
    pasteboard->copy({{text, bytesOf("while locked")}});
    // Long enough for one look at the pasteboard during the lock.
    advance(1.5);
    *locked = false;
    // Two more looks after the unlock would send the copy if it had only been put off.
    advance(3);
    EXPECT_TRUE(sent(*peer).empty());

    // The watch ends with the session, and the pasteboard is told.
    server->disconnect("host");
    // Lets the end of the session take effect before the watch is checked.
    pump();
    EXPECT_FALSE(pasteboard->copiesWanted());
    pasteboard->copy({{text, bytesOf("after the session")}});
    advance(3);
    EXPECT_TRUE(sent(*peer).empty());
    EXPECT_FALSE(server->clipboardWatch);
}

const std::string notSent =
    "host: an image copied on the Mac wasn't sent — a newer copy came first";
const std::string notPasted =
    "host: an image from the client wasn't pasted — a newer copy came first";

// The TIFF is overtaken by the PNG before its result is taken, so one image goes out and one
// refusal is logged.
TEST_F(ClipboardSync, AnImageCopiedOnTheMacGoesOutReEncodedAndOnlyTheNewestOne) {
    Log::Capture log;
    auto peer = connect(a);
    pasteboard->copy({{"public.tiff", image(30, 20, "tiff")}});
    // Called directly, so the test needn't wait for the regular look at the pasteboard.
    server->sendMacCopy();
    pasteboard->copy({{"public.png", image(40, 10, "png")}});
    server->sendMacCopy();
    ASSERT_TRUE(settle([&] { return !sent(*peer).empty(); }));
    // The first one's work stopped when the newer copy came, and the log said so once.
    fake.scheduler->waitForPosted(100ms);
    // Read after a further wait, so that a late result of the overtaken image would show up here.
    const auto images = sent(*peer);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].rfind("image png ", 0), 0u);
    EXPECT_EQ(log.count("host: clipboard → client (an image, png)"), 1u);
    EXPECT_EQ(log.count(notSent), 1u);
    EXPECT_EQ(server->imageWork, HostSignalingServer::ImageWork::none);

    // Marks the earlier image as gone out, so the next copy finds no transfer to call back.
    peer->imageGoing = false;
    // A hundred equal bytes are no PNG, which exercises the failure to decode.
    pasteboard->copy({{"public.png", Bytes(100, 1)}});
    server->sendMacCopy();
    ASSERT_TRUE(settle([&] { return log.contains("wasn't sent ("); }));
    EXPECT_TRUE(log.contains("host: an image copied on the Mac wasn't sent (notAnImage)"));
}

// Only the latest copy on either side matters: the device's text or image stops the work on the
// Mac's image, the Mac's copy stops the work on the device's image, and an image still going out
// to the device is called back. Each copy that doesn't go is said once.
TEST_F(ClipboardSync, ANewerCopyOnEitherSideStopsTheWorkOnAnOlderImage) {
    Log::Capture log;
    auto peer = connect(a);
    const Bytes png = image(16, 12, "png");

    pasteboard->copy({{"public.png", image(900, 900, "png")}});
    server->sendMacCopy();
    // Arrives before any posted result is taken, while the Mac's image is still being worked on.
    peer->onClipboard("the device's newer text");
    fake.scheduler->waitForPosted(300ms);
    EXPECT_TRUE(sent(*peer).empty());
    EXPECT_EQ(log.count(notSent), 1u);

    // The same race the other way round: here the Mac's text overtakes the device's image.
    peer->onImage("png", png);
    pasteboard->copy({{text, bytesOf("the Mac's newer text")}});
    server->sendMacCopy();
    fake.scheduler->waitForPosted(300ms);
    EXPECT_EQ(log.count(notPasted), 1u);
    EXPECT_TRUE(keys->empty());
    EXPECT_EQ(sent(*peer), std::vector<std::string>{"clipboard the Mac's newer text"});

    // Two device images in a row: the later one is pasted, the first never refused nor pasted.
    peer->onImage("png", image(900, 900, "png"));
    peer->onImage("png", png);
    ASSERT_TRUE(settle([&] { return !keys->empty(); }));
    // Equal bytes show that the small, later image was pasted and not the large one.
    EXPECT_EQ((*pasteboard->content())[0], (Pasteboard::Representation{"public.png", png}));
    // One from the Mac's newer text above, one from the image just overtaken.
    EXPECT_EQ(log.count(notPasted), 2u);
    EXPECT_FALSE(log.contains("another is being checked"));

    // An image still going out when the device copies something else is called back.
    pasteboard->copy({{"public.png", png}});
    server->sendMacCopy();
    // The image must really be going out first; otherwise the text would stop its encoding and
    // nothing would be cancelled.
    ASSERT_TRUE(settle([&] { return peer->imageGoing; }));
    peer->onClipboard("newer still");
    EXPECT_EQ(sent(*peer).back(), "image cancelled");
    EXPECT_EQ(log.count(notSent), 2u);
}

// A pasteboard that tells of each copy, as the X clipboard does.
class TellingPasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() const override { return sim.changeCount(); }
    Snapshot snapshot() const override { return sim.snapshot(); }
    // Writes by the host aren't announced; only copy() calls the callback.
    std::int64_t write(std::vector<Representation> item) override {
        return sim.write(std::move(item));
    }
    void setCopiesWanted(bool wanted) override { sim.setCopiesWanted(wanted); }
    void onCopied(std::function<void()> copied) override { told = std::move(copied); }
    void copy(std::vector<Representation> item) {
        // The content changes before the callback runs, because the host reads the pasteboard from
        // within it.
        sim.copy(std::move(item));
        if (told)
            told();
    }

    SimPasteboard sim;
    std::function<void()> told;
};

class ToldClipboardSync : public test::SessionFixture {
protected:
    ToldClipboardSync() {
        auto& e = fake.environment;
        e.makeClipboard = [pasteboard = pasteboard]() -> std::shared_ptr<HostClipboard> {
            return std::make_shared<ClipboardBridge>(pasteboard);
        };
        server = HostSignalingServer::make(e, webrtc);
        server->start();
        macKey = server->identity->key()->publicKey();
        server->devices.add(a.publicKey(), a.name, DeviceKind::iPad, e.clock->now());
    }

    std::shared_ptr<TellingPasteboard> pasteboard = std::make_shared<TellingPasteboard>();
};

// The clock isn't moved: the copy goes out from within the callback, before copy() returns.
TEST_F(ToldClipboardSync, ACopyThePasteboardTellsOfGoesAtOnceAndOnlyDuringTheSession) {
    pasteboard->copy({{text, bytesOf("before")}});
    auto peer = connect(a);
    pasteboard->copy({{text, bytesOf("told")}});
    EXPECT_EQ(clipboardCalls(*peer), std::vector<std::string>{"clipboard told"});
    server->disconnect("host");
    pump();
    // The end of the session must leave the pasteboard with an empty callback.
    EXPECT_FALSE(pasteboard->told);
}

TEST_F(ClipboardSync, TheDevicesImageIsPastedWithCommandV) {
    Log::Capture log;
    auto peer = connect(a);
    const Bytes png = image(16, 12, "png");
    peer->onImage("png", png);
    ASSERT_TRUE(settle([&] { return !keys->empty(); }));
    const auto content = pasteboard->content();
    ASSERT_TRUE(content);
    // The image as sent, a TIFF form of it and the marker.
    ASSERT_EQ(content->size(), 3u);
    EXPECT_EQ((*content)[0], (Pasteboard::Representation{"public.png", png}));
    EXPECT_EQ((*content)[1].first, "public.tiff");
    EXPECT_EQ((*content)[2], (Pasteboard::Representation{marker, {}}));
    EXPECT_TRUE(log.contains("host: clipboard ← client (an image)"));
    // Command goes down first and up last, so V is pressed and released while it is held.
    EXPECT_EQ(*keys, (std::vector<std::string>{"227 down", "25 down", "25 up", "227 up"}));
    EXPECT_EQ(server->imageWork, HostSignalingServer::ImageWork::none);

    // Not sent back to the device either.
    advance(3);
    EXPECT_TRUE(sent(*peer).empty());
}

TEST_F(ClipboardSync, TheDevicesImageWaitsOnThePasteboardWhileArrangingOrLocked) {
    auto peer = connect(a);
    // First round: picture held, Mac unlocked. Second round: no hold, Mac locked. Either one alone
    // must keep the keys from being typed.
    for (const bool arranging : {true, false}) {
        server->pictureHold = arranging ? PictureHold::arranging : PictureHold::none;
        *locked = !arranging;
        const auto before = pasteboard->changeCount();
        peer->onImage("jpeg", image(8, 8, "jpeg"));
        ASSERT_TRUE(
            settle([&] { return server->imageWork == HostSignalingServer::ImageWork::none; }));
        // Exactly one write: the image is put on the pasteboard even though it isn't pasted.
        EXPECT_EQ(pasteboard->changeCount(), before + 1);
        EXPECT_TRUE(keys->empty());
    }
}

TEST_F(ClipboardSync, AnImageThatDoesNotDecodeOrOutlivesItsSessionIsNotPasted) {
    Log::Capture log;
    auto peer = connect(a);
    // Taken before both halves, so the check at the end shows that neither image was written.
    const auto before = pasteboard->changeCount();
    // JPEG bytes declared as PNG.
    peer->onImage("png", image(8, 8, "jpeg"));
    ASSERT_TRUE(settle([&] { return server->imageWork == HostSignalingServer::ImageWork::none; }));
    EXPECT_TRUE(log.contains("host: an image from the client didn't decode — nothing pasted"));

    // The session ends while the image is checked: its result is dropped.
    peer->onImage("png", image(8, 8, "png"));
    // No posted result is taken between the image and the disconnect, so the result arrives after
    // the session is over.
    server->disconnect("host");
    ASSERT_TRUE(settle([&] { return server->imageWork == HostSignalingServer::ImageWork::none; }));
    EXPECT_EQ(pasteboard->changeCount(), before);
    EXPECT_TRUE(keys->empty());
}

} // namespace
} // namespace orvanta
