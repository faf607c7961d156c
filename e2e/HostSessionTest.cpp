#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <functional>

namespace orvanta {
namespace {

using e2e::HostProcess;
using testdevice::SessionDevice;

ClientScreen screen(double width, double height) {
    return ClientScreen{width, height, 3.0, std::nullopt, std::nullopt, std::nullopt};
}

// The real host in the test's private network, gathering its routes on loopback, with a Mac key
// made beforehand and two paired devices.
class HostSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(),
                                    {&phone.signaling(), &tablet.signaling()});
        ASSERT_TRUE(host.start({"--no-advert", "--ice-address", "127.0.0.1"})) << host.log();
    }

    Bytes macKey() const { return identity->key()->publicKey().x963Representation(); }
    P256::PublicKey macPublicKey() const { return identity->key()->publicKey(); }

    // Dials, says hello and reads the signed offer and device list.
    void hello(SessionDevice& device, testdevice::SignalingDevice::Hello said = {}) {
        ASSERT_TRUE(device.signaling().connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(device.signaling().readChallenge()) << host.log();
        device.signaling().sendHello(macKey(), said);
    }

    // Hello, offer, answer, candidates: the four channels open.
    void connect(SessionDevice& device) {
        hello(device);
        ASSERT_TRUE(device.readOffer(macPublicKey())) << host.log();
        device.answer(screen(390, 844));
        ASSERT_TRUE(host.waitForLine("host: answer accepted — establishing connection"))
            << host.log();
        ASSERT_TRUE(device.pumpUntil([&] { return device.answerer().openLabels().size() == 4; }))
            << host.log();
    }

    // The phone's session over, its signaling socket gone and its channel still open, as when a
    // device app loses the network path it signals on.
    void connectThenLoseSignaling() {
        connect(phone);
        phone.signaling().close();
        ASSERT_TRUE(host.waitForLine(
            "host: the signaling socket is gone — the session goes on over its data channel"))
            << host.log();
    }

    // After `close`, the host says the session dropped within two seconds, and the tablet's
    // hello right after gets its offer, not "in-use".
    void expectDroppedAfter(const std::function<void()>& close) {
        const auto start = std::chrono::steady_clock::now();
        close();
        ASSERT_TRUE(host.waitForLine(
            "host: the data channel closed, the signaling socket gone too — the session dropped",
            2))
            << host.log();
        EXPECT_LE(std::chrono::steady_clock::now() - start, testing::scaledMs(2));
        hello(tablet);
        EXPECT_TRUE(tablet.readOffer(macPublicKey())) << host.log();
    }

    HostProcess host;
    std::optional<DeviceIdentity> identity;
    SessionDevice phone{"Phone"};
    SessionDevice tablet{"Tablet"};
};

TEST_F(HostSessionTest, AWholeSessionOverLoopback) {
    connect(phone);
    EXPECT_EQ(phone.answerer().openLabels(),
              (std::vector<std::string>{"clipboard", "frames", "motion", "sound"}));
    ASSERT_TRUE(phone.pumpUntil([&] {
        const auto frames = phone.frames();
        return std::any_of(frames.begin(), frames.end(), [](const auto& m) {
            return m.template is<ChannelMessage::MacLocked>();
        });
    }));
    EXPECT_TRUE(host.waitForLine("video: H.26"));

    ASSERT_TRUE(phone.send(screen(390, 844)));
    EXPECT_TRUE(
        host.waitForLine("host: client screen 390×844 pt → virtual display 768×1662 pt @2x (D7)"))
        << host.log();
    for (const double width : {400.0, 410.0, 420.0})
        ASSERT_TRUE(phone.send(screen(width, 844)));
    EXPECT_TRUE(host.waitForLine("host: client screen 420×844 pt"));

    // The device keeps talking on its channel; its signaling socket goes.
    ASSERT_TRUE(phone.send(ChannelMessage::Ping{1.0}));
    phone.signaling().close();
    EXPECT_TRUE(host.waitForLine(
        "host: the signaling socket is gone — the session goes on over its data channel"))
        << host.log();
    ASSERT_TRUE(phone.send(ChannelMessage::Bye{"device", std::nullopt, std::nullopt}));
    EXPECT_TRUE(host.waitForLine("host: client disconnected on purpose")) << host.log();
    EXPECT_TRUE(host.waitForLine("host: session ended"));
}

TEST_F(HostSessionTest, ATamperedAnswerIsRefusedAndALostSessionComesBack) {
    hello(phone);
    ASSERT_TRUE(phone.readOffer(macPublicKey())) << host.log();
    phone.answer(screen(390, 844),
                 [](std::string sdp) { return sdp + "a=fingerprint:sha-256 00:11:22:33\r\n"; });
    const auto bye = phone.signaling().readBye(10);
    ASSERT_TRUE(bye) << host.log();
    EXPECT_EQ(bye->reason, "failed");
    EXPECT_TRUE(phone.signaling().verifyBye(macPublicKey(), *bye));
    EXPECT_EQ(phone.signaling().goodbye(macPublicKey(), *bye, false).outcome,
              MacGoodbye::Outcome{MacGoodbye::Retry{}});
    EXPECT_TRUE(
        host.waitForLine("host: unsigned or tampered answer out of order — ending the session"));

    // Lost before its answer: the grace period; the same device returns within it.
    SessionDevice again("Tablet", tablet.signaling().identity());
    hello(again);
    ASSERT_TRUE(again.readOffer(macPublicKey())) << host.log();
    again.signaling().close();
    ASSERT_TRUE(host.waitForLine("host: client disconnected")) << host.log();
    SessionDevice back("Tablet", tablet.signaling().identity());
    connect(back);
    EXPECT_TRUE(host.waitForLine("video: H.26")) << host.log();
}

TEST_F(HostSessionTest, TheDeviceInUseIsAskedToHandOver) {
    connect(phone);
    testdevice::SignalingDevice::Hello takeover;
    takeover.takeover = true;
    hello(tablet, takeover);
    const auto asking = tablet.signaling().read(10);
    ASSERT_TRUE(asking && asking->is<SignalMessage::Asking>()) << host.log();
    EXPECT_EQ(asking->as<SignalMessage::Asking>()->by, "Phone");
    EXPECT_TRUE(tablet.signaling().trust().verifyAsking(
        macPublicKey(), asking->as<SignalMessage::Asking>()->by,
        asking->as<SignalMessage::Asking>()->signature));
    std::optional<ChannelMessage::Handover> question;
    ASSERT_TRUE(phone.pumpUntil([&] {
        for (const auto& message : phone.frames())
            if (const auto* handover = message.as<ChannelMessage::Handover>())
                question = *handover;
        return question.has_value();
    }));
    EXPECT_EQ(question->asking, "Tablet");
    ASSERT_TRUE(question->id);

    ASSERT_TRUE(phone.send(ChannelMessage::HandoverAnswer{false, *question->id}));
    const auto declined = tablet.signaling().readBye(10);
    ASSERT_TRUE(declined) << host.log();
    EXPECT_EQ(declined->reason, "declined");
    EXPECT_EQ(declined->by, "Phone");
    EXPECT_TRUE(tablet.signaling().verifyBye(macPublicKey(), *declined));
    EXPECT_EQ(tablet.signaling().goodbye(macPublicKey(), *declined, false).outcome,
              MacGoodbye::Outcome{MacGoodbye::Declined{"Phone"}});

    // Asked again, the phone stays silent on the question (it still pings): after 15 s the
    // tablet takes the session; not handed over, it begins only once the Mac is locked, so it
    // never sees the phone's desktop. The simulated Mac locks, and the tablet's offer follows.
    SessionDevice asker("Tablet", tablet.signaling().identity());
    hello(asker, takeover);
    ASSERT_TRUE(asker.signaling().read(10)) << host.log();
    ASSERT_TRUE(phone.pumpUntil(
        [&] {
            phone.send(ChannelMessage::Ping{2.0});
            return host.waitForLine("host: handing the session to Tablet (no answer)", 0.5);
        },
        20))
        << host.log();
    EXPECT_TRUE(host.waitForLine("host: locking the Mac — Tablet takes the session, not handed "
                                 "over by the device in use"))
        << host.log();
    ASSERT_TRUE(asker.readOffer(macPublicKey())) << host.log();
    const auto lines = host.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("didn't lock") != std::string::npos;
    })) << host.log();
}

// A service manager's stop in the middle of a session, with another device waiting for the
// device in use to hand over: both hear the Mac's own signed "host" bye, nobody is handed the
// session, and the host exits cleanly within the service manager's patience.
TEST_F(HostSessionTest, ATerminationSignalEndsTheSessionAndTheWaitingDeviceGetsNoHandOver) {
    connect(phone);
    testdevice::SignalingDevice::Hello takeover;
    takeover.takeover = true;
    hello(tablet, takeover);
    const auto asking = tablet.signaling().read(10);
    ASSERT_TRUE(asking && asking->is<SignalMessage::Asking>()) << host.log();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.terminate(6), 0) << host.log();
    EXPECT_LE(std::chrono::steady_clock::now() - start, testing::scaledMs(6));

    for (auto* device : {&phone, &tablet}) {
        const auto bye = device->signaling().readBye(5);
        ASSERT_TRUE(bye) << device->signaling().name() << "\n" << host.log();
        EXPECT_EQ(bye->reason, "host") << device->signaling().name();
        EXPECT_TRUE(device->signaling().verifyBye(macPublicKey(), *bye))
            << device->signaling().name();
    }
    const auto lines = host.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("handing the session to") != std::string::npos;
    })) << host.log();
    // Everything up to the end reached the log before the exit.
    EXPECT_TRUE(host.waitForLine("host: Orvanta Host quits — the session ends first, its windows "
                                 "home (at most 5 s)",
                                 0))
        << host.log();
    EXPECT_TRUE(host.waitForLine("host: ending the session (host)", 0)) << host.log();
}

// A device app that quits closes its whole peer connection: no channel-close comes through, but
// its DTLS close_notify does.
TEST_F(HostSessionTest, ADeviceClosingItsWholePeerIsNoticedAtOnce) {
    connectThenLoseSignaling();
    expectDroppedAfter([&] { phone.answerer().closePeer(); });
    EXPECT_TRUE(host.waitForLine("host: the device closed its peer connection (its DTLS closed)"))
        << host.log();
}

TEST_F(HostSessionTest, ADeviceClosingItsChannelIsNoticedAtOnce) {
    connectThenLoseSignaling();
    expectDroppedAfter([&] { phone.answerer().closeChannel("frames"); });
}

// The network briefly gone is no close: the session holds and goes on once it is back.
TEST_F(HostSessionTest, ARouteGapDoesNotEndTheSession) {
    connectThenLoseSignaling();
    const auto loopback = [](const char* state) {
        return QProcess::execute(QStringLiteral("ip"),
                                 {QStringLiteral("link"), QStringLiteral("set"),
                                  QStringLiteral("lo"), QString::fromLatin1(state)}) == 0;
    };
    ASSERT_TRUE(loopback("down"));
    e2e::runFor(3);
    ASSERT_TRUE(loopback("up"));
    ASSERT_TRUE(phone.send(ChannelMessage::Ping{7.0}));
    EXPECT_TRUE(phone.pumpUntil([&] {
        const auto frames = phone.frames();
        return std::find(frames.begin(), frames.end(), ChannelMessage{ChannelMessage::Pong{7.0}}) !=
               frames.end();
    })) << host.log();
    EXPECT_FALSE(host.waitForLine("the session dropped", 0)) << host.log();
    EXPECT_FALSE(host.waitForLine("host: the device closed its peer connection", 0)) << host.log();
}

TEST_F(HostSessionTest, AScreenSizeReachesTheHostOnlyOnceItHasSettled) {
    connect(phone);
    const auto screenLines = [&] {
        const auto lines = host.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("host: client screen ") != std::string::npos;
        });
    };
    const auto before = screenLines();
    const auto settleFor = [&](double seconds) {
        const auto until = SessionDevice::now() + seconds;
        phone.pumpUntil([&] { return SessionDevice::now() > until; }, seconds + 1);
    };

    // Turned and turned back within 0.3 s: nothing to tell.
    phone.screenChanged({844, 390});
    settleFor(0.2);
    phone.screenChanged({390, 844});
    settleFor(1.5);
    EXPECT_EQ(screenLines(), before) << host.log();

    // Turned and held: told once.
    phone.screenChanged({844, 390});
    settleFor(0.2);
    EXPECT_EQ(screenLines(), before) << host.log();
    settleFor(1);
    EXPECT_TRUE(host.waitForLine("host: client screen 844×390 pt → virtual display")) << host.log();
    EXPECT_EQ(screenLines(), before + 1) << host.log();
}

TEST_F(HostSessionTest, GoodbyesReadAsTheDevicesAppReadsThem) {
    connect(phone);
    // Without asking to take over, the tablet hears that the phone uses the Mac.
    hello(tablet);
    const auto inUse = tablet.signaling().readBye(10);
    ASSERT_TRUE(inUse) << host.log();
    EXPECT_EQ(tablet.signaling().goodbye(macPublicKey(), *inUse, false).outcome,
              MacGoodbye::Outcome{MacGoodbye::AskToTakeOver{"Phone"}});

    // Asked, the phone hands over: its session ends, replaced by the tablet.
    SessionDevice asker("Tablet", tablet.signaling().identity());
    testdevice::SignalingDevice::Hello takeover;
    takeover.takeover = true;
    hello(asker, takeover);
    std::optional<ChannelMessage::Handover> question;
    ASSERT_TRUE(phone.pumpUntil([&] {
        for (const auto& message : phone.frames())
            if (const auto* handover = message.as<ChannelMessage::Handover>())
                question = *handover;
        return question.has_value();
    })) << host.log();
    ASSERT_TRUE(question->id);
    ASSERT_TRUE(phone.send(ChannelMessage::HandoverAnswer{true, *question->id}));
    const auto ended = phone.signaling().readBye(10);
    ASSERT_TRUE(ended) << host.log();
    EXPECT_EQ(phone.signaling().goodbye(macPublicKey(), *ended, true).outcome,
              (MacGoodbye::Outcome{MacGoodbye::Ended{SessionEnd::replaced, "Tablet", false}}));
}

} // namespace
} // namespace orvanta
