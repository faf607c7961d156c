#include "OrvantaHostCore/peer/WebRtcHostPeer.h"
#include "OrvantaHostCore/environment/RunningApps.h"
#include "OrvantaHostCore/peer/PeerError.h"
#include "OrvantaHostCore/peer/WebRtcPeerConnectionFactory.h"
#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaHostCore/video/VideoSendPath.h"
#include "OrvantaKit/clipboard/ImageTransfer.h"
#include "OrvantaKit/media/CandidateKinds.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "OrvantaVideo/frame/MovingPattern.h"
#include "OrvantaVideo/hevc/HEVCEncoder.h"
#include "OrvantaVideo/hevc/X265Session.h"
#include "tools/testdevice/LossyRelay.h"
#include "tools/testdevice/PrivateNetwork.h"
#include "tools/testdevice/TestAnswerer.h"
#include "tools/testdevice/TestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using testdevice::TestAnswerer;

// How long a step may take in real time before the test gives up on it, on a quiet machine.
constexpr double patienceSeconds = 10;

// One session between a host peer and the test device over 127.0.0.1. The host's main thread is
// the test's: posted work runs while the test pumps, timers only when it advances virtual time.
struct Session {
    // Without an encoder factory the test pushes access units itself (`videoInput`).
    explicit Session(TestAnswerer::Video video,
                     std::shared_ptr<VideoCodecs::EncoderFactory> encoders = nullptr,
                     std::optional<FixedPorts::Range> ports = std::nullopt)
        : factory(scheduler, {{"127.0.0.1"}, std::move(encoders), scheduler.clock(), ports}),
          device(std::make_unique<TestAnswerer>(TestAnswerer::Options{video, {"127.0.0.1"}})) {
        peer = factory.makePeer({}, true);
        peer->onSignal = [this](const SignalMessage& message) {
            signals.push_back(message);
            const auto* candidate = message.as<SignalMessage::Candidate>();
            if (candidate == nullptr)
                return;
            if (relay == nullptr)
                return device->addCandidate(candidate->candidate);
            if (const auto relayed = relay->hostCandidate(candidate->candidate))
                device->addCandidate(*relayed);
        };
        device->onCandidate = [this](IceCandidate candidate) {
            if (relay != nullptr) {
                const auto relayed = relay->deviceCandidate(candidate);
                if (!relayed)
                    return;
                candidate = *relayed;
            }
            scheduler.post([this, candidate] { peer->addRemoteCandidate(candidate); });
        };
    }

    // Every packet of the session goes through a relay the test can make lose some. Before
    // `connect`.
    testdevice::LossyRelay& throughRelay() {
        relay = std::make_unique<testdevice::LossyRelay>();
        return *relay;
    }

    // Pumps while virtual time keeps up with real time, as the host's loop would, so the peer's
    // timers run when they would have.
    bool
    pumpInRealTime(const std::function<bool()>& done,
                   std::chrono::steady_clock::duration limit = testing::scaledMs(patienceSeconds)) {
        auto last = std::chrono::steady_clock::now();
        const auto deadline = last + limit;
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline)
                return false;
            scheduler.advance(std::chrono::duration<double>(now - last).count());
            last = now;
            scheduler.waitForPosted(10ms);
        }
        return true;
    }

    ~Session() {
        // The device first: its callbacks post to the scheduler.
        device.reset();
        peer.reset();
        relay.reset();
    }

    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + testing::scaledMs(patienceSeconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            scheduler.waitForPosted(10ms);
        }
        return true;
    }

    // Offer, answer and candidates both ways; the error `accept` ended with, if any. `mangle`
    // rewrites the device's answer before the host sees it.
    std::exception_ptr negotiate(const std::function<std::string(std::string)>& mangle = {}) {
        std::optional<std::string> offer;
        std::exception_ptr failure;
        peer->createOfferWithDataChannel(
            [&](std::optional<std::string> sdp, std::exception_ptr error) {
                offer = std::move(sdp);
                failure = error;
            });
        EXPECT_TRUE(pumpUntil([&] { return offer || failure; }));
        if (failure)
            return failure;
        offerSdp = *offer;
        std::string answer = device->answer(*offer);
        if (mangle)
            answer = mangle(std::move(answer));
        answerSdp = answer;
        bool accepted = false;
        peer->accept(answer, [&](std::exception_ptr error) {
            accepted = true;
            failure = error;
        });
        EXPECT_TRUE(pumpUntil([&] { return accepted; }));
        return failure;
    }

    bool connect() {
        if (const auto error = negotiate()) {
            ADD_FAILURE() << "accept failed";
            return false;
        }
        return pumpUntil(
            [&] { return device->openLabels().size() == 4 && peer->dataChannelOpen(); });
    }

    std::vector<ChannelMessage> received(const std::string& label) const {
        std::vector<ChannelMessage> messages;
        for (const auto& text : device->messages(label))
            messages.push_back(WireCodec::decodeChannel(bytesOf(text)));
        return messages;
    }

    ManualScheduler scheduler;
    WebRtcPeerConnectionFactory factory;
    std::shared_ptr<HostPeer> peer;
    std::unique_ptr<TestAnswerer> device;
    std::unique_ptr<testdevice::LossyRelay> relay;
    std::vector<SignalMessage> signals;
    std::string offerSdp;
    std::string answerSdp;
};

class WebRtcHostPeerOverLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testdevice::isolatedNetwork())
            GTEST_SKIP() << "needs a private network namespace with loopback alone "
                            "(run through tools/netns-run as root)";
    }
};

bool contains(const std::vector<ChannelMessage>& messages, const ChannelMessage& wanted) {
    return std::find(messages.begin(), messages.end(), wanted) != messages.end();
}

// The UDP ports of the host's candidates, from their SDP ("candidate:1 1 UDP 2015363327
// 127.0.0.1 40110 typ host").
std::vector<int> udpPortsOf(const std::vector<SignalMessage>& signals) {
    static const std::regex udp(R"(^candidate:\S+ \d+ UDP \d+ \S+ (\d+) )", std::regex::icase);
    std::vector<int> ports;
    for (const auto& message : signals)
        if (const auto* candidate = message.as<SignalMessage::Candidate>()) {
            std::smatch match;
            if (std::regex_search(candidate->candidate.sdp, match, udp))
                ports.push_back(std::stoi(match[1]));
        }
    return ports;
}

// The session's ports come from the range a person fixed for a firewall.
TEST_F(WebRtcHostPeerOverLoopback, ChannelsOpenAndMessagesFlowBothWays) {
    Log::Capture log;
    const FixedPorts::Range ports{40110, 40119};
    Session session(TestAnswerer::Video::h265, nullptr, ports);
    std::vector<std::string> events;
    int alive = 0;
    session.peer->onOpen = [&] { events.push_back("open"); };
    session.peer->onAlive = [&] { ++alive; };
    session.peer->onInput = [&](const std::string& kind, double x, double y) {
        events.push_back("input " + kind + " " + std::to_string(x) + " " + std::to_string(y));
    };
    session.peer->onBye = [&] { events.push_back("bye"); };
    ASSERT_TRUE(session.connect());
    EXPECT_EQ(session.device->openLabels(),
              (std::vector<std::string>{"clipboard", "frames", "motion", "sound"}));
    EXPECT_TRUE(session.peer->hasSoundChannel());
    const auto udp = udpPortsOf(session.signals);
    ASSERT_FALSE(udp.empty());
    for (const int port : udp) {
        EXPECT_GE(port, ports.first);
        EXPECT_LE(port, ports.last);
    }

    // A ping is answered on "frames" whichever channel it came on.
    ASSERT_TRUE(session.device->send("frames", R"({"type":"ping","t":12.5})"));
    ASSERT_TRUE(session.device->send("motion", R"({"type":"ping","t":7})"));
    ASSERT_TRUE(
        session.device->send("frames", R"({"type":"input","kind":"down","x":0.25,"y":0.5})"));
    ASSERT_TRUE(session.device->sendBinary("frames", Bytes{1, 2, 3}));
    ASSERT_TRUE(session.pumpUntil([&] { return session.received("frames").size() == 2; }));
    EXPECT_TRUE(contains(session.received("frames"), ChannelMessage::Pong{12.5}));
    EXPECT_TRUE(contains(session.received("frames"), ChannelMessage::Pong{7}));
    ASSERT_TRUE(session.pumpUntil([&] { return log.contains("host: dropped a data-channel"); }));
    EXPECT_TRUE(log.contains("host: dropped a data-channel message (malformedMessage)"));
    EXPECT_TRUE(log.contains("host: pointer ← down"));
    EXPECT_EQ(alive, 4);

    // The host's senders, in order on "frames".
    session.peer->sendMacLocked(true);
    session.peer->sendApps({{7, "Notes", Bytes{1, 2, 3}}, {9, "Mail", std::nullopt}});
    const WindowList::Entry window{42,   7, "Notes", "Groceries", WindowList::Entry::Place::device,
                                   false};
    session.peer->sendWindows({window});
    session.peer->sendClipboard("copied on the Mac");
    const std::vector<ChannelMessage> sent = {
        ChannelMessage::MacLocked{true},
        AppEntry{7, "Notes", 0, 2, "AQID"},
        AppEntry{9, "Mail", 1, 2, std::nullopt},
        ChannelMessage::Windows{{window}},
        ChannelMessage::Clipboard{"copied on the Mac"},
    };
    ASSERT_TRUE(
        session.pumpUntil([&] { return session.received("frames").size() == 2 + sent.size(); }));
    const auto frames = session.received("frames");
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), frames.begin() + 2));

    ASSERT_TRUE(session.device->send("frames", R"({"type":"bye","reason":"device"})"));
    ASSERT_TRUE(
        session.pumpUntil([&] { return session.received("frames").size() == 3 + sent.size(); }));
    EXPECT_EQ(session.received("frames").back(), ChannelMessage::ByeAck{});
    EXPECT_EQ(events, (std::vector<std::string>{"open", "input down 0.250000 0.500000", "bye"}));

    // The device's candidates pass straight through now; one webrtcbin can't place is logged.
    session.peer->addRemoteCandidate({"candidate:9 1 UDP 1 127.0.0.1 9 typ host", "x", 5});
    session.peer->addRemoteCandidate({"typ host", "video0", 0});
    EXPECT_TRUE(
        log.contains("host: adding a client ICE candidate failed: the offer has no m-line 5"));
    EXPECT_TRUE(log.contains("host: adding a client ICE candidate failed: not a candidate line"));

    // Our candidates went out with their m-line's mid, then their end, summed up in the log.
    ASSERT_TRUE(session.pumpUntil([&] {
        return !session.signals.empty() &&
               session.signals.back().is<SignalMessage::EndOfCandidates>();
    }));
    CandidateKinds kinds;
    for (const auto& signal : session.signals) {
        if (const auto* candidate = signal.as<SignalMessage::Candidate>()) {
            EXPECT_EQ(candidate->candidate.sdpMid, "video0");
            kinds.note(candidate->candidate.sdp);
        }
    }
    EXPECT_NE(kinds.description(), "none");
    EXPECT_TRUE(log.contains("host: ICE gathering done — " + kinds.description()));
    EXPECT_TRUE(log.contains("host: sound channel offered"));
    EXPECT_TRUE(log.contains("host: ICE checking"));
    EXPECT_TRUE(log.contains("host: ICE connected") || log.contains("host: ICE completed"));
}

// Bytes no compressor shrinks, the same for a seed.
Bytes noise(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (auto& byte : bytes) {
        seed = seed * 1'664'525u + 1'013'904'223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

TEST_F(WebRtcHostPeerOverLoopback, ImagesCrossTheClipboardChannelBothWaysThroughStalls) {
    Log::Capture log;
    Session session(TestAnswerer::Video::h265);
    std::vector<std::pair<std::string, Bytes>> arrived;
    session.peer->onImage = [&](const std::string& format, const Bytes& bytes) {
        arrived.emplace_back(format, bytes);
    };
    ASSERT_TRUE(session.connect());
    // The host's end of "clipboard" may open after the device's.
    const auto host = std::dynamic_pointer_cast<WebRtcHostPeer>(session.peer);
    ASSERT_TRUE(host);
    ASSERT_TRUE(session.pumpUntil([&] { return host->imageChannelOpen(); }));

    // Four times the buffer's ceiling: it goes out only as the channel drains.
    const Bytes out = noise(4 * ImageTransfer::bufferedCeiling + 1'234, 7);
    session.peer->sendImage("png", out);
    ASSERT_TRUE(session.pumpUntil([&] { return !session.device->images().empty(); }))
        << "the image stalled";
    const std::vector<ImageTransfer::Received> whole = {
        ImageTransfer::Image{ImageMessage::Format::png, out}};
    EXPECT_TRUE(session.device->images() == whole);

    const Bytes in = noise(3 * ImageTransfer::bufferedCeiling, 11);
    ASSERT_TRUE(session.device->sendImage(ImageMessage::Format::jpeg, in));
    ASSERT_TRUE(session.pumpUntil([&] { return !arrived.empty(); })) << "the image stalled";
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].first, "jpeg");
    EXPECT_TRUE(arrived[0].second == in);

    // A chunk with no header before it is dropped with its line.
    ASSERT_TRUE(session.device->sendImageFrame(Bytes(10, 1), true));
    ASSERT_TRUE(session.device->sendImageFrame(Bytes(10, 2), true));
    ASSERT_TRUE(session.pumpUntil([&] {
        return log.contains("host: dropped an image from the client (bytes with no image begun)");
    }));
}

TEST_F(WebRtcHostPeerOverLoopback, AClipboardTextAtItsLimitCrossesBothWays) {
    Session session(TestAnswerer::Video::h264Only);
    std::vector<std::string> texts;
    session.peer->onClipboard = [&](const std::string& text) { texts.push_back(text); };
    ASSERT_TRUE(session.connect());

    const std::string text(WireLimits::clipboardText, 'x');
    const std::string message = textOf(WireCodec::encodeChannel(ChannelMessage::Clipboard{text}));
    std::smatch size;
    ASSERT_TRUE(std::regex_search(session.offerSdp, size,
                                  std::regex("m=application[^]*?a=max-message-size:(\\d+)")))
        << session.offerSdp;
    EXPECT_GE(std::stoull(size[1].str()), message.size());

    ASSERT_TRUE(session.device->send("frames", message));
    ASSERT_TRUE(session.pumpUntil([&] { return !texts.empty(); })) << "the text didn't come";
    EXPECT_EQ(texts, std::vector<std::string>{text});

    session.peer->sendClipboard(text);
    ASSERT_TRUE(session.pumpUntil([&] {
        const auto frames = session.received("frames");
        return contains(frames, ChannelMessage::Clipboard{text});
    })) << "the text didn't go";
}

TEST_F(WebRtcHostPeerOverLoopback, VideoArrivesInTheCodecTheDeviceChose) {
    struct Case {
        TestAnswerer::Video device;
        VideoCodec codec;
        const char* encoding;
        int payloadType;
    };
    const Case cases[] = {
        {TestAnswerer::Video::h265, VideoCodec::h265, "H265", 96},
        {TestAnswerer::Video::h264Only, VideoCodec::h264, "H264", 97},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        Session session(c.device);
        const auto input = session.peer->videoInput();
        ASSERT_TRUE(input);
        EXPECT_FALSE(input->codec());
        EXPECT_FALSE(input->pushAccessUnit(Bytes{0, 0, 0, 1, 0x40}));
        ASSERT_TRUE(session.connect());
        EXPECT_EQ(input->codec(), c.codec);

        // Frames come from another thread, as from the capture queue.
        const auto frames = testdevice::encodedFrames(c.codec, 45);
        std::thread capture([&] {
            for (const auto& frame : frames) {
                input->pushAccessUnit(frame);
                std::this_thread::sleep_for(15ms);
            }
        });
        const bool decoded =
            session.pumpUntil([&] { return session.device->decodedFrames() >= 30; });
        capture.join();
        EXPECT_TRUE(decoded) << session.device->decodedFrames() << " pictures decoded";
        EXPECT_EQ(session.device->videoEncoding(), c.encoding);
        EXPECT_EQ(session.device->videoPayloadType(), c.payloadType);
    }
}

TEST_F(WebRtcHostPeerOverLoopback, AnAnswerThatTurnsTheVideoDownFailsAccept) {
    Session session(TestAnswerer::Video::none);
    const auto error = session.negotiate();
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const PeerError& e) {
        EXPECT_STREQ(e.what(), "the device turned the video down");
    }
    // Still here: the answer never reached webrtcbin's abort. The peer closes as usual.
    EXPECT_FALSE(session.peer->videoInput()->codec());
    session.peer->closeAfterFarewell(nullptr);
    EXPECT_FALSE(session.peer->dataChannelOpen());
}

// Answers that look sound line by line but whose BUNDLE group, as webrtcbin reads it, starts with
// the channels: each would abort the process if it reached webrtcbin.
TEST_F(WebRtcHostPeerOverLoopback, AnAnswerIsReadAsWebrtcbinReadsIt) {
    const std::string group = "a=group:BUNDLE video0 application1\r\n";
    const std::string channelsFirst = "a=group:BUNDLE application1 video0\r\n";
    const std::pair<const char*, std::string> cases[] = {
        {"a sound group after the bad one", channelsFirst + group},
        {"the bad group indented", " " + channelsFirst},
    };
    for (const auto& [what, bad] : cases) {
        SCOPED_TRACE(what);
        // A named copy: clang 14 cannot capture a structured binding in a lambda.
        const std::string& replacement = bad;
        Session session(TestAnswerer::Video::h265);
        const auto error = session.negotiate([&](std::string answer) {
            const auto at = answer.find(group);
            EXPECT_NE(at, std::string::npos) << answer;
            return at == std::string::npos ? answer : answer.replace(at, group.size(), replacement);
        });
        EXPECT_TRUE(error);
        EXPECT_FALSE(session.peer->videoInput()->codec());
        session.peer->closeAfterFarewell(nullptr);
    }
}

TEST_F(WebRtcHostPeerOverLoopback, AFarewellClosesOnTheByeAckOrAfterOneSecond) {
    const ChannelMessage bye = ChannelMessage::Bye{"host", std::nullopt, std::nullopt};
    for (const bool deviceAcks : {true, false}) {
        SCOPED_TRACE(deviceAcks ? "bye-ack" : "silence");
        Session session(TestAnswerer::Video::h265);
        ASSERT_TRUE(session.connect());
        session.peer->closeAfterFarewell(&bye);
        ASSERT_TRUE(session.pumpUntil([&] { return contains(session.received("frames"), bye); }));
        EXPECT_TRUE(session.peer->dataChannelOpen());
        if (deviceAcks) {
            ASSERT_TRUE(session.device->send("frames", R"({"type":"bye-ack"})"));
            EXPECT_TRUE(session.pumpUntil([&] { return !session.peer->dataChannelOpen(); }));
            continue;
        }
        session.scheduler.advance(0.9);
        EXPECT_TRUE(session.peer->dataChannelOpen());
        session.scheduler.advance(0.1);
        EXPECT_FALSE(session.peer->dataChannelOpen());
    }
}

// webrtcbin closes no channel when the device closes its whole peer connection; the end of the
// encryption under "frames" is told as its close, once.
TEST_F(WebRtcHostPeerOverLoopback, ADeviceClosingItsWholePeerClosesFramesOnce) {
    Log::Capture log;
    Session session(TestAnswerer::Video::h265);
    int closed = 0;
    int disconnected = 0;
    session.peer->onChannelClosed = [&] { ++closed; };
    session.peer->onDisconnected = [&] { ++disconnected; };
    ASSERT_TRUE(session.connect());
    session.device->closePeer();
    ASSERT_TRUE(session.pumpUntil([&] { return closed > 0; })) << "no close";
    // Whatever else comes within a second (the association's end) is not a second close.
    for (const auto settled = std::chrono::steady_clock::now() + 1s;
         std::chrono::steady_clock::now() < settled;)
        session.scheduler.waitForPosted(10ms);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(session.peer->dataChannelOpen());
    EXPECT_EQ(log.count("host: the device closed its peer connection ("), 1u);
}

// A device that floods "frames" gets no more of the host's memory than the limit: the rest is
// dropped, said in a line or two, and the session goes on answering its pings.
TEST_F(WebRtcHostPeerOverLoopback, AFloodOfMessagesStaysWithinTheLimit) {
    Log::Capture log;
    Session session(TestAnswerer::Video::h265);
    std::uint64_t taken = 0;
    session.peer->onAlive = [&] { ++taken; };
    ASSERT_TRUE(session.connect());
    const auto& peer = dynamic_cast<const WebRtcHostPeer&>(*session.peer);

    // Each message is a move padded with spaces to 16 KiB, so the flood passes the limit twice
    // over in two thousand messages rather than a hundred thousand: every message costs its
    // handling on both ends, which a busy machine makes slow.
    const std::string move =
        R"({"type":"input","kind":"move","x":0.5,"y":0.5)" + std::string(16 * 1024, ' ') + "}";
    const std::uint64_t flood = 2 * WebRtcHostPeer::incomingLimit / move.size();
    std::uint64_t sent = 0;
    while (sent < flood && session.device->send("frames", move))
        ++sent;
    EXPECT_EQ(sent, flood);
    // The main thread is busy meanwhile (it does not pump): what arrives waits for it.
    const auto deadline = std::chrono::steady_clock::now() + testing::scaledMs(patienceSeconds);
    while (peer.incomingDropped() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(session.pumpUntil([&] { return taken + peer.incomingDropped() == sent; }))
        << taken << " taken, " << peer.incomingDropped() << " dropped of " << sent;
    EXPECT_GT(peer.incomingDropped(), 0u);
    EXPECT_LE(peer.incomingPeak(), WebRtcHostPeer::incomingLimit);
    const auto dropLines = log.count("host: dropped ");
    EXPECT_GE(dropLines, 1u);
    EXPECT_LE(dropLines, 3u);

    ASSERT_TRUE(session.device->send("frames", R"({"type":"ping","t":3})"));
    EXPECT_TRUE(session.pumpUntil(
        [&] { return contains(session.received("frames"), ChannelMessage::Pong{3}); }));
}

// The session's channel is the host's "frames": one the device opens beside it, under another
// label, is closed and said once, and the farewell still goes out on "frames".
TEST_F(WebRtcHostPeerOverLoopback, AChannelTheDeviceOpensDoesNotReplaceFrames) {
    Log::Capture log;
    Session session(TestAnswerer::Video::h265);
    int closed = 0;
    session.peer->onChannelClosed = [&] { ++closed; };
    ASSERT_TRUE(session.connect());
    ASSERT_TRUE(session.device->openChannel("other"));
    ASSERT_TRUE(session.pumpUntil([&] { return log.contains("host: closed a channel"); }));
    EXPECT_EQ(log.count("host: closed a channel the device opened (\"other\")"), 1u);
    EXPECT_TRUE(session.pumpUntil([&] { return !session.device->isOpen("other"); }));
    EXPECT_TRUE(session.peer->dataChannelOpen());
    EXPECT_EQ(closed, 0);

    const ChannelMessage bye = ChannelMessage::Bye{"host", std::nullopt, std::nullopt};
    session.peer->closeAfterFarewell(&bye);
    EXPECT_TRUE(session.pumpUntil([&] { return contains(session.received("frames"), bye); }));
}

// The session ends as soon as the device says bye, and the peer is closed then: the bye-ack
// must have left by that time, or the device waits for an answer that was dropped.
TEST_F(WebRtcHostPeerOverLoopback, TheByeAckLeavesBeforeTheSessionsEndClosesThePeer) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        Session session(TestAnswerer::Video::h265);
        ASSERT_TRUE(session.connect());
        session.peer->onBye = [&] { session.peer->closeAfterFarewell(nullptr); };
        ASSERT_TRUE(session.device->send("frames", R"({"type":"bye","reason":"device"})"));
        // Virtual time keeps up with real time, as the host's loop would.
        auto last = std::chrono::steady_clock::now();
        const auto inStep = [&](const std::function<bool()>& done) {
            return session.pumpUntil([&] {
                const auto now = std::chrono::steady_clock::now();
                session.scheduler.advance(std::chrono::duration<double>(now - last).count());
                last = now;
                return done();
            });
        };
        EXPECT_TRUE(inStep([&] { return !session.peer->dataChannelOpen(); }));
        EXPECT_TRUE(
            inStep([&] { return contains(session.received("frames"), ChannelMessage::ByeAck{}); }));
    }
}

} // namespace
} // namespace orvanta

namespace orvanta {
namespace {

// An H.265 session on libx265 whose frames fail on command, as a hardware session's may.
struct FailingSession : HEVCSession {
    FailingSession(int width, int height, std::shared_ptr<std::atomic<int>> failing)
        : inner(width, height), failing(std::move(failing)) {}

    std::int32_t encode(const std::shared_ptr<const VideoFrame>& frame, std::int64_t presentation,
                        bool key, Completion completion) override {
        if (failing->load() > 0) {
            --*failing;
            completion(-1, std::nullopt);
            return 0;
        }
        return inner.encode(frame, presentation, key, std::move(completion));
    }
    void setRates(std::uint32_t kbit, std::uint32_t fps) override { inner.setRates(kbit, fps); }
    void invalidate() override { inner.invalidate(); }
    bool usesHardware() const override { return false; }

    X265Session inner;
    std::shared_ptr<std::atomic<int>> failing;
};

// The host's codec factory with H.265 offered, its encoders on that session and a clock the test
// sets.
struct Codecs {
    Codecs()
        : encoders(std::make_shared<VideoCodecs::EncoderFactory>(
              [] {
                  return std::vector<VideoCodecChoice::Format>{VideoCodecChoice::Format::h265,
                                                               VideoCodecChoice::Format::h264};
              },
              [failing = failing, now = now] {
                  return HEVCEncoder::make(
                      [failing](int width, int height, ColourMatrix) {
                          return std::make_shared<FailingSession>(width, height, failing);
                      },
                      [now] { return now->load(); });
              })) {}

    std::shared_ptr<std::atomic<int>> failing = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(0);
    std::shared_ptr<VideoCodecs::EncoderFactory> encoders;
};

// Feeds a moving picture into the peer at about 60 frames a second from another thread, as the
// capture queue does, until it is destroyed.
struct Feed {
    Feed(std::shared_ptr<PeerVideoSource> source, int width, int height)
        : thread([this, source = std::move(source), width, height] {
              for (int index = 0; !done; ++index) {
                  source->deliver(MovingPattern::frame(
                      width, height, index,
                      std::chrono::steady_clock::now().time_since_epoch().count()));
                  std::this_thread::sleep_for(16ms);
              }
          }) {}
    ~Feed() {
        done = true;
        thread.join();
    }

    std::atomic<bool> done = false;
    std::thread thread;
};

TEST_F(WebRtcHostPeerOverLoopback, FramesGoThroughTheEncoderInTheChosenCodec) {
    const std::pair<TestAnswerer::Video, const char*> cases[] = {
        {TestAnswerer::Video::h265, "H265"}, {TestAnswerer::Video::h264Only, "H264"}};
    for (const auto& [video, encoding] : cases) {
        SCOPED_TRACE(encoding);
        Codecs codecs;
        Session session(video, codecs.encoders);
        ASSERT_TRUE(session.peer->videoSource());
        ASSERT_TRUE(session.connect());
        Feed feed(session.peer->videoSource(), 640, 360);
        EXPECT_TRUE(session.pumpUntil([&] { return session.device->decodedFrames() >= 30; }))
            << session.device->decodedFrames() << " pictures decoded";
        EXPECT_EQ(session.device->videoEncoding(), encoding);
        const auto picture = session.device->lastPicture();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width(), 640);
        EXPECT_EQ(picture->height(), 360);
    }
}

// The offer's H.265 level (5.2) takes the pictures of the largest display sizing.
TEST_F(WebRtcHostPeerOverLoopback, TheLargestPictureGoesThroughInH265) {
    Codecs codecs;
    Session session(TestAnswerer::Video::h265, codecs.encoders);
    ASSERT_TRUE(session.connect());
    Feed feed(session.peer->videoSource(), 2360, 1640);
    EXPECT_TRUE(session.pumpUntil([&] { return session.device->decodedFrames("H265") >= 3; }));
    const auto picture = session.device->lastPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 2360);
    EXPECT_EQ(picture->height(), 1640);
}

TEST_F(WebRtcHostPeerOverLoopback, TwoFailuresWithinAMinuteMoveTheConnectionToH264) {
    Log::Capture log;
    Codecs codecs;
    Session session(TestAnswerer::Video::h265, codecs.encoders);
    ASSERT_TRUE(session.connect());
    Feed feed(session.peer->videoSource(), 640, 360);
    ASSERT_TRUE(session.pumpUntil([&] { return session.device->decodedFrames("H265") >= 10; }));

    *codecs.failing = 1;
    ASSERT_TRUE(session.pumpUntil([&] { return log.contains("rebuilt in place"); }));
    codecs.now->store(30);
    *codecs.failing = 1;
    ASSERT_TRUE(session.pumpUntil([&] {
        return log.contains("video: hevcEncoderFailed(-1) at 640×360 — failed twice within 60 s: "
                            "H.264 on this connection");
    }));
    EXPECT_TRUE(session.pumpUntil([&] { return session.device->decodedFrames("H264") >= 20; }))
        << session.device->decodedFrames("H264") << " H.264 pictures";
    EXPECT_EQ(session.device->videoEncoding(), "H264");
    EXPECT_EQ(session.device->videoPayloadType(), 97);
    EXPECT_TRUE(log.contains("video: the picture goes on in H.264 on payload type 97, without a "
                             "new offer"));
    EXPECT_EQ(log.count("video: the H.265 encoder failed at 640×360 (OSStatus -1) — rebuilt in "
                        "place"),
              1u);
    EXPECT_FALSE(session.device->gaveUpH265());
    EXPECT_TRUE(session.peer->dataChannelOpen());
}

TEST_F(WebRtcHostPeerOverLoopback, WithoutH264InTheAnswerGivingUpEndsTheVideo) {
    Log::Capture log;
    Codecs codecs;
    Session session(TestAnswerer::Video::h265, codecs.encoders);
    bool failed = false;
    session.peer->onVideoFailed = [&] { failed = true; };
    // The video m-line without its H.264 payload type, which comes last (after H.265's and its
    // retransmissions').
    ASSERT_FALSE(session.negotiate([](std::string answer) {
        const auto line = answer.find("m=video ");
        const auto at = answer.find(" 97\r\n", line);
        EXPECT_NE(at, std::string::npos) << answer;
        return at == std::string::npos ? answer : answer.erase(at, 3);
    }));
    ASSERT_TRUE(session.pumpUntil([&] { return session.device->openLabels().size() == 4; }));
    Feed feed(session.peer->videoSource(), 640, 360);
    *codecs.failing = 2;
    EXPECT_TRUE(session.pumpUntil([&] { return failed; }));
    EXPECT_TRUE(log.contains("video: the device's answer has no H.264 to fall back on — ending "
                             "the session"));
}

// The route and video lines of a session sending H.264 over loopback, with the statistics asked
// for as the session's statistics loop asks (here every second, to keep the test short).
TEST_F(WebRtcHostPeerOverLoopback, TheRouteIsReadAndEveryReportWritesTheVideoLine) {
    Log::Capture log;
    Codecs codecs;
    Session session(TestAnswerer::Video::h264Only, codecs.encoders);
    const auto peer = std::dynamic_pointer_cast<WebRtcHostPeer>(session.peer);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(session.connect());
    Feed feed(session.peer->videoSource(), 640, 360);
    ASSERT_TRUE(session.pumpUntil([&] { return session.device->decodedFrames() >= 10; }));
    session.device->videoInLine();

    std::vector<std::string> lines;
    std::vector<std::int64_t> targets;
    for (int report = 0; report < 3; ++report) {
        // A second between reports, as the session's loop asks, and pictures encoded in it: a
        // busy machine may hold the encoder back for longer.
        const auto decoded = session.device->decodedFrames();
        ASSERT_TRUE(session.pumpUntil([&, until = std::chrono::steady_clock::now() + 1s] {
            return std::chrono::steady_clock::now() > until &&
                   session.device->decodedFrames() > decoded;
        }));
        targets.push_back(*peer->bitrate().target());
        const auto counts = peer->encoderCounts ? peer->encoderCounts() : std::nullopt;
        const auto previous = peer->statsTotals;
        std::atomic<bool> done = false;
        peer->requestStatistics([&, counts, previous](HostPeer& reported, const StatsTable& table) {
            reported.routeReport(table);
            reported.videoReport(table, counts, previous,
                                 [&](const std::string& line) { lines.push_back(line); });
            done = true;
        });
        ASSERT_TRUE(session.pumpUntil([&] { return done.load(); }));
        session.scheduler.runPending();
    }

    const auto logged = log.lines();
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                         "host: ICE route host/udp/IPv4 public → host/udp/IPv4 public"),
              1);
    for (const auto& line : logged) {
        EXPECT_EQ(line.rfind("host: ICE direct pair", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("host: route ", 0), std::string::npos) << line;
        EXPECT_EQ(line.find("can't"), std::string::npos) << line;
    }
    ASSERT_EQ(lines.size(), 3u);
    long long encoded = 0;
    for (std::size_t report = 0; report < lines.size(); ++report) {
        const std::string& line = lines[report];
        SCOPED_TRACE(line);
        const std::string head = "host stats: video H.264 framesEncoded=";
        ASSERT_EQ(line.rfind(head, 0), 0u);
        const long long count = std::stoll(line.substr(head.size()));
        EXPECT_GT(count, encoded);
        encoded = count;
        EXPECT_NE(
            line.find(" estimate=" + printfNumber("%.1f", targets[report] * 1e-6) + "Mbit/s "),
            std::string::npos);
    }

    // The encoder aims where the controller says.
    const auto sendPath = std::dynamic_pointer_cast<VideoSendPath>(peer->videoSource());
    ASSERT_TRUE(sendPath);
    EXPECT_EQ(sendPath->targetBitrate(), *peer->bitrate().target());
    EXPECT_GE(sendPath->targetBitrate(), targets.front());

    // The device's side of the same seconds.
    const std::string in = session.device->videoInLine();
    const std::string head = "video in: H.264 received=";
    ASSERT_EQ(in.rfind(head, 0), 0u) << in;
    EXPECT_GT(std::stoi(in.substr(head.size())), 0) << in;
    EXPECT_NE(in.find("/s decoded="), std::string::npos) << in;
}

// The video line of one statistics report, asked for as the session's statistics loop asks.
std::string videoLine(Session& session) {
    std::optional<std::string> line;
    session.peer->requestStatistics([&](HostPeer& peer, const StatsTable& table) {
        peer.videoReport(table, std::nullopt, std::nullopt,
                         [&](const std::string& text) { line = text; });
    });
    EXPECT_TRUE(session.pumpUntil([&] { return line.has_value(); }));
    session.scheduler.runPending();
    return line.value_or("");
}

// The whole number after `name` in a statistics line, or none.
std::optional<long long> counted(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoll(line.substr(at + name.size() + 2));
}

// A packet the network lost is asked for and sent again within a round trip: the device's picture
// goes on from the pictures it has, instead of stopping until the key frame it would ask for. A
// long burst is asked for too; the test device's feedback may not carry every request, so there
// the picture need only come back.
TEST_F(WebRtcHostPeerOverLoopback, LostVideoPacketsAreSentAgainAndNoKeyFrameIsNeeded) {
    struct Case {
        int burst;
        bool keyFrameAllowed;
    };
    for (const auto [lost, keyFrameAllowed] : {Case{3, false}, Case{40, true}}) {
        // A named copy: clang 14 cannot capture a structured binding in a lambda.
        const int burst = lost;
        SCOPED_TRACE(std::to_string(burst) + " packets lost");
        Codecs codecs;
        Session session(TestAnswerer::Video::h265, codecs.encoders);
        auto& relay = session.throughRelay();
        ASSERT_TRUE(session.connect());
        // Generic NACK and a retransmission payload type, asked for and agreed to.
        EXPECT_NE(session.offerSdp.find("a=rtcp-fb:96 nack\r\n"), std::string::npos)
            << session.offerSdp;
        EXPECT_NE(session.offerSdp.find(" rtx/90000\r\n"), std::string::npos);
        EXPECT_NE(session.answerSdp.find("a=rtcp-fb:96 nack\r\n"), std::string::npos)
            << session.answerSdp;
        EXPECT_NE(session.answerSdp.find(" rtx/90000\r\n"), std::string::npos);

        Feed feed(session.peer->videoSource(), 640, 360);
        ASSERT_TRUE(session.pumpUntil([&] { return session.device->decodedFrames() >= 20; }));
        const int asked = session.device->keyFrameRequests();
        relay.loseVideo(burst, 96);
        ASSERT_TRUE(session.pumpUntil([&] { return relay.videoLost() == burst; }));
        const int decoded = session.device->decodedFrames();
        EXPECT_TRUE(session.pumpUntil([&] {
            return session.device->decodedFrames() >= decoded + 30;
        })) << session.device->decodedFrames() - decoded
            << " pictures decoded since the loss";
        if (!keyFrameAllowed) {
            EXPECT_EQ(session.device->keyFrameRequests(), asked);
        }

        // One request may name several packets, and a packet that missed its picture's decode
        // is not asked for again: the counts show that retransmission ran, not how much.
        const auto line = videoLine(session);
        EXPECT_GE(counted(line, "nack").value_or(0), 1) << line;
        EXPECT_GE(counted(line, "resent").value_or(0), 1) << line;
    }
}

// Nothing at all from the device for a while is a gap on the route even while ICE says nothing:
// held input is let go once the allowance runs out, and the first packets back end the gap.
TEST_F(WebRtcHostPeerOverLoopback, ACutRouteIsAGapThatLetsGoOfHeldInputUntilPacketsReturn) {
    // Shorter than the cut, so the held key is let go before the route is back.
    constexpr double allowance = 1;
    constexpr auto cutFor = 6s;
    Log::Capture log;
    Codecs codecs;
    Session session(TestAnswerer::Video::h265, codecs.encoders);
    auto& relay = session.throughRelay();
    bool held = false;
    session.peer->onPhysicalKey = [&](std::int64_t, bool down) { held = down; };
    session.peer->onDisconnected = [&] { held = false; };
    session.peer->gapAllowance = [] { return allowance; };
    ASSERT_TRUE(session.connect());
    Feed feed(session.peer->videoSource(), 640, 360);
    ASSERT_TRUE(session.device->send("frames", R"({"type":"hidkey","usage":4,"down":true})"));
    ASSERT_TRUE(
        session.pumpInRealTime([&] { return held && session.device->decodedFrames() >= 10; }));

    relay.cut();
    const auto cutAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.pumpInRealTime([&] { return !held; }, cutFor));
    EXPECT_TRUE(log.contains("host: a gap on the route — keys and buttons held are let go in 1 s "
                             "unless it's back"));
    const auto silent = log.lines();
    EXPECT_NE(std::find_if(silent.begin(), silent.end(),
                           [](const std::string& line) {
                               return line.rfind("host: nothing from the device for ", 0) == 0;
                           }),
              silent.end());
    EXPECT_FALSE(log.contains("host: the route is back"));
    session.pumpInRealTime([&] { return std::chrono::steady_clock::now() - cutAt >= cutFor; },
                           cutFor);

    relay.restore();
    ASSERT_TRUE(
        session.pumpInRealTime([&] { return log.contains("host: the route is back after "); }));
    // The session goes on: the channels carry, and the picture comes again.
    const int decoded = session.device->decodedFrames();
    ASSERT_TRUE(session.device->send("frames", R"({"type":"ping","t":3})"));
    EXPECT_TRUE(session.pumpInRealTime(
        [&] { return contains(session.received("frames"), ChannelMessage::Pong{3}); }, 30s));
    EXPECT_TRUE(session.pumpInRealTime(
        [&] { return session.device->decodedFrames() >= decoded + 10; }, 30s));
    EXPECT_TRUE(session.peer->dataChannelOpen());
    EXPECT_EQ(log.count("host: a gap on the route — keys and buttons held are let go in 1 s "
                        "unless it's back"),
              1u);
}

// A live route with the picture running is never taken for a gap, however long it runs.
TEST_F(WebRtcHostPeerOverLoopback, AQuietDeviceOnALiveRouteIsNoGap) {
    Log::Capture log;
    Codecs codecs;
    Session session(TestAnswerer::Video::h264Only, codecs.encoders);
    ASSERT_TRUE(session.connect());
    Feed feed(session.peer->videoSource(), 640, 360);
    const auto until = std::chrono::steady_clock::now() + 8s;
    session.pumpInRealTime([&] { return std::chrono::steady_clock::now() > until; }, 10s);
    EXPECT_GE(session.device->decodedFrames(), 10);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("gap on the route"), std::string::npos) << line;
}

} // namespace
} // namespace orvanta
