#include "OrvantaHostCore/peer/WebRtcHostPeer.h"

#include "OrvantaHostCore/environment/RunningApps.h"
#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// These tests make a peer but never an offer: webrtcbin gathers nothing and sends nothing, so
// they need no private network. What needs a connection is tested over loopback in e2e/.

namespace orvanta {
namespace {

// A data channel's message as the peer holds it.
SecretBytes secretBytesOf(std::string_view text) {
    return SecretBytes(text.begin(), text.end());
}

std::string number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// A peer whose every callback writes one line into `calls`.
struct RecordedPeer {
    // `virtualClock`: the peer's clock is the scheduler's, not the system's.
    explicit RecordedPeer(bool virtualClock = false)
        : peer(WebRtcHostPeer::make(
              scheduler, {}, true, {{}, nullptr, virtualClock ? scheduler.clock() : nullptr, {}})) {
        HostPeer& p = *peer;
        p.onInput = [this](const std::string& kind, double x, double y) {
            calls.push_back("input " + kind + " " + number(x) + " " + number(y));
        };
        p.onKeyboard = [this](const std::optional<std::string>& text,
                              const std::optional<std::string>& key,
                              const std::vector<std::string>& modifiers) {
            calls.push_back("keyboard " + (text ? std::to_string(text->size()) + " bytes" : "-") +
                            " " + key.value_or("-") + " " + std::to_string(modifiers.size()));
        };
        p.onPhysicalKey = [this](std::int64_t usage, bool down) {
            calls.push_back("physical " + std::to_string(usage) + (down ? " down" : " up"));
        };
        p.onClientScreen = [this](double width, double height,
                                  std::optional<std::pair<double, double>> display) {
            calls.push_back(
                "screen " + number(width) + "×" + number(height) +
                (display ? " display " + number(display->first) + "×" + number(display->second)
                         : ""));
        };
        p.onActivateApp = [this](std::int32_t pid) {
            calls.push_back("activate " + std::to_string(pid));
        };
        p.onClipboard = [this](const std::string& text) { calls.push_back("clipboard " + text); };
        p.onImage = [this](const std::string& format, const Bytes& bytes) {
            calls.push_back("image " + format + " " + textOf(bytes));
        };
        p.onAppsRequest = [this] { calls.push_back("apps"); };
        p.onMotion = [this](const ChannelMessage& m) {
            calls.push_back(std::string("motion ") + m.type());
        };
        p.onUnlock = [this](std::shared_ptr<const SecretText> text) {
            calls.push_back("unlock " + std::to_string(text->view().size()) + " bytes");
        };
        p.onHandoverAnswer = [this](bool allow, std::int64_t id) {
            calls.push_back(std::string("handover ") + (allow ? "allow " : "deny ") +
                            std::to_string(id));
        };
        p.onBye = [this] { calls.push_back("bye"); };
        p.onShowWindow = [this](std::uint32_t id) {
            calls.push_back("show " + std::to_string(id));
        };
        p.onByeAck = [this] { calls.push_back("bye-ack"); };
        p.onWindowsRequest = [this] { calls.push_back("windows"); };
        p.onDisconnected = [this] { calls.push_back("disconnected"); };
    }

    void deliver(const std::string& text, bool binary = false) {
        if (const auto message = peer->decodeMessage({secretBytesOf(text), binary}))
            peer->dispatch(*message);
    }

    ManualScheduler scheduler;
    std::shared_ptr<WebRtcHostPeer> peer;
    std::vector<std::string> calls;
};

std::string encoded(const ChannelMessage& message) {
    return textOf(WireCodec::encodeChannel(message));
}

TEST(WebRtcHostPeer, DispatchesEachMessageToItsCallbackWithItsLogLine) {
    struct Case {
        std::string message;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    };
    const std::string hostOnly = "host: dropped a host-only message from the client";
    const Case cases[] = {
        {R"({"type":"input","kind":"move","x":0.5,"y":0.25})", {"input move 0.5 0.25"}, {}},
        {R"({"type":"input","kind":"down","x":1,"y":0})",
         {"input down 1 0"},
         {"host: pointer ← down"}},
        {R"({"type":"input","kind":"up\nnow","x":0,"y":0})",
         {"input up\nnow 0 0"},
         {"host: pointer ← up now"}},
        // Typed text may be a password: it is cut to 256 scalars and never logged.
        {R"({"type":"key","text":"hunter2"})", {"keyboard 7 bytes - 0"}, {}},
        {R"({"type":"key","text":")" + std::string(300, 'a') + R"("})",
         {"keyboard 256 bytes - 0"},
         {}},
        {R"({"type":"key","key":"return","modifiers":["cmd","shift"]})",
         {"keyboard - return 2"},
         {"host: key ← return cmd+shift"}},
        {R"({"type":"key","key":"a"})", {"keyboard - a 0"}, {"host: key ← a "}},
        {R"({"type":"hidkey","usage":4,"down":true})", {"physical 4 down"}, {}},
        {R"({"type":"client-screen","w":390,"h":844,"displayW":1180,"displayH":820})",
         {"screen 390×844 display 1180×820"},
         {}},
        {R"({"type":"client-screen","w":1,"h":100000,"displayW":1180})", {"screen 1×100000"}, {}},
        {R"({"type":"client-screen","w":390,"h":844,"displayW":0,"displayH":820})",
         {"screen 390×844"},
         {}},
        {R"({"type":"client-screen","w":0,"h":844})", {}, {}},
        {R"({"type":"client-screen","w":390,"h":100001})", {}, {}},
        {R"({"type":"app-activate","pid":2147483647})", {"activate 2147483647"}, {}},
        {R"({"type":"app-activate","pid":2147483648})", {}, {}},
        {R"({"type":"app-activate","pid":-2147483649})", {}, {}},
        {R"({"type":"clipboard","text":"copied"})", {"clipboard copied"}, {}},
        {R"({"type":"apps-request"})", {"apps"}, {}},
        {R"({"type":"scroll-motion","id":1,"seq":2,"x":0.1,"y":0.2})",
         {"motion scroll-motion"},
         {}},
        {R"({"type":"pointer-motion","seq":3,"x":0.1,"y":0.2})", {"motion pointer-motion"}, {}},
        {encoded(ScrollPhase{}), {"motion scroll-phase"}, {}},
        {R"({"type":"unlock","text":"hunter2"})", {"unlock 7 bytes"}, {}},
        {R"({"type":"handover-answer","allow":true,"id":7})", {"handover allow 7"}, {}},
        {R"({"type":"window-show","id":4294967295})", {"show 4294967295"}, {}},
        {R"({"type":"windows-request"})", {"windows"}, {}},
        {R"({"type":"bye-ack"})", {"bye-ack"}, {}},
        // With "frames" not open the peer's own replies are skipped; the bye still ends it.
        {R"({"type":"bye","reason":"device"})", {"bye"}, {}},
        {R"({"type":"ping","t":1})", {}, {}},
        {R"({"type":"pong","t":1})", {}, {}},
        {encoded(AppEntry{}), {}, {hostOnly}},
        {encoded(ChannelMessage::TextFocus{}), {}, {hostOnly}},
        {encoded(ChannelMessage::ReturnResult{}), {}, {hostOnly}},
        {encoded(ChannelMessage::Cursor{}), {}, {hostOnly}},
        {encoded(ChannelMessage::MacLocked{}), {}, {hostOnly}},
        {encoded(ChannelMessage::Arranging{}), {}, {hostOnly}},
        {encoded(ChannelMessage::UnlockResult{}), {}, {hostOnly}},
        {encoded(ChannelMessage::Handover{}), {}, {hostOnly}},
        {encoded(ChannelMessage::Windows{}), {}, {hostOnly}},
        {R"({"type":"zap"})",
         {},
         {R"(host: dropped a data-channel message (unknownMessage(type: "zap")))"}},
        {R"({"type":"input","x":"left"})",
         {},
         {"host: dropped a data-channel message (malformedMessage)"}},
    };
    for (const auto& c : cases) {
        Log::Capture log;
        RecordedPeer recorded;
        recorded.deliver(c.message);
        EXPECT_EQ(recorded.calls, c.calls) << c.message;
        EXPECT_EQ(log.lines(), c.lines) << c.message;
    }
}

TEST(WebRtcHostPeer, DropsBinaryBuffersOnMessageChannels) {
    Log::Capture log;
    RecordedPeer recorded;
    recorded.deliver(R"({"type":"apps-request"})", true);
    EXPECT_TRUE(recorded.calls.empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"host: dropped a data-channel message (malformedMessage)"});
}

TEST(WebRtcHostPeer, ImagesOnTheClipboardChannelReachTheCallbackOrSayWhyTheyWereDropped) {
    const auto header = [](std::int64_t bytes) {
        return R"({"type":"image","format":"jpeg","bytes":)" + std::to_string(bytes) + "}";
    };
    const std::string dropped = "host: dropped an image from the client (";
    struct Frame {
        std::string data;
        bool binary;
    };
    struct Case {
        std::vector<Frame> frames;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{{header(5), false}, {"ab", true}, {"cde", true}}, {"image jpeg abcde"}, {}},
        {{{"{", false}, {"ab", true}}, {}, {dropped + "a message this build can't read)"}},
        {{{header(26'214'401), false}, {"ab", true}},
         {},
         {dropped + "an image of a size it can't be)"}},
        {{{header(5), false}, {"ab", true}, {header(2), false}, {"cd", true}},
         {"image jpeg cd"},
         {dropped + "a new image before the last was complete)"}},
        {{{"ab", true}, {"cd", true}}, {}, {dropped + "bytes with no image begun)"}},
        {{{header(2), false}, {"abc", true}}, {}, {dropped + "more bytes than it declared)"}},
        // A text frame on "clipboard" is an image header, never a channel message.
        {{{R"({"type":"apps-request"})", false}},
         {},
         {dropped + R"(a message this build can't read))"}},
    };
    for (const auto& c : cases) {
        Log::Capture log;
        RecordedPeer recorded;
        for (const auto& frame : c.frames)
            recorded.peer->receiveImageFrame({secretBytesOf(frame.data), frame.binary});
        EXPECT_EQ(recorded.calls, c.calls) << c.frames.front().data;
        EXPECT_EQ(log.lines(), c.lines) << c.frames.front().data;
    }
}

// A device that sends nonsense as fast as it can costs a line every few seconds, not one each.
TEST(WebRtcHostPeer, DropLinesGoThroughTheIntakesRateLimit) {
    Log::Capture log;
    ManualScheduler scheduler;
    const auto peer =
        WebRtcHostPeer::make(scheduler, {}, true, {{}, nullptr, scheduler.clock(), {}});
    const auto deliver = [&](const std::string& text) {
        if (const auto message = peer->decodeMessage({secretBytesOf(text), false}))
            peer->dispatch(*message);
    };
    deliver("{");
    deliver("{");
    deliver(encoded(ChannelMessage::Cursor{}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"host: dropped a data-channel message (malformedMessage)"});
    scheduler.advance(IntakeLog::quietPeriod);
    deliver(encoded(ChannelMessage::Cursor{}));
    EXPECT_EQ(log.lines().back(),
              "host: dropped a host-only message from the client (2 more since the last line)");
}

TEST(WebRtcHostPeer, TakesTheAnswersScreenOnlyWhenItIsAClientScreen) {
    const std::string waiting =
        "host: the answer's screen isn't a client-screen — waiting for the channel's";
    struct Case {
        std::string screen;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {R"({"type":"client-screen","w":820,"h":1180})", {"screen 820×1180"}, {}},
        {R"({"type":"apps-request"})", {}, {waiting}},
        {"not json", {}, {"host: dropped a data-channel message (malformedMessage)", waiting}},
    };
    for (const auto& c : cases) {
        Log::Capture log;
        RecordedPeer recorded;
        recorded.peer->takeAnswerScreen(bytesOf(c.screen));
        EXPECT_EQ(recorded.calls, c.calls) << c.screen;
        EXPECT_EQ(log.lines(), c.lines) << c.screen;
    }
}

TEST(WebRtcHostPeer, SendersSayWhenTheClipboardOrWindowListDidNotGo) {
    Log::Capture log;
    RecordedPeer recorded;
    HostPeer& peer = *recorded.peer;
    EXPECT_FALSE(peer.dataChannelOpen());
    peer.sendMacLocked(true);
    peer.sendApps({});
    peer.sendCursor(Bytes{1}, 0, 0);
    peer.sendReturnResult(true);
    peer.sendArranging(true, "Notes");
    peer.sendUnlockResult(UnlockOutcome::typed);
    peer.sendImage("png", Bytes(40'000, 1));
    EXPECT_FALSE(peer.sendChannelMessage(ChannelMessage::MacLocked{true}));
    EXPECT_TRUE(log.lines().empty());
    peer.sendClipboard("copied");
    peer.sendWindows({});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "host: the Mac's copy didn't go to the device — too big for one "
                               "message, or the channel was full",
                               "host: the window list didn't go — an empty one instead"}));
}

TEST(WebRtcHostPeer, ARouteGapLetsGoOfHeldInputOnlyWhenItsAllowanceRunsOut) {
    Log::Capture log;
    RecordedPeer recorded;
    recorded.peer->gapAllowance = [] { return 3.7; };
    recorded.peer->onGapBegan = [&] { recorded.calls.push_back("gap began"); };

    recorded.peer->handleRouteGap(RouteGap::Disconnected{});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"host: a gap on the route — keys and buttons "
                                                    "held are let go in 3 s unless it's back"});
    EXPECT_EQ(recorded.calls, std::vector<std::string>{"gap began"});
    recorded.scheduler.advance(2);
    recorded.peer->handleRouteGap(RouteGap::Connected{});
    // The first gap's deadline passes while a second gap is open: it must not release it.
    recorded.scheduler.advance(1);
    recorded.peer->handleRouteGap(RouteGap::Disconnected{});
    recorded.scheduler.advance(1);
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"gap began", "gap began"}));
    recorded.scheduler.advance(3);
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"gap began", "gap began", "disconnected"}));

    recorded.peer->handleRouteGap(RouteGap::Lost{});
    EXPECT_EQ(recorded.calls,
              (std::vector<std::string>{"gap began", "gap began", "disconnected", "disconnected"}));
}

TEST(WebRtcHostPeer, ARouteThatBringsNothingOnceUpIsAGapWhateverICESays) {
    Log::Capture log;
    RecordedPeer recorded(true);
    recorded.peer->gapAllowance = [] { return 1.0; };
    // Nothing is watched before the route is up.
    recorded.scheduler.advance(10);
    EXPECT_TRUE(log.lines().empty());

    recorded.peer->iceStateChanged(2);
    recorded.scheduler.advance(2.4);
    EXPECT_TRUE(log.lines().empty());
    recorded.scheduler.advance(0.1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "host: nothing from the device for 2.5 s",
                               "host: a gap on the route — keys and buttons held are let go in 1 "
                               "s unless it's back"}));
    recorded.scheduler.advance(1);
    EXPECT_EQ(recorded.calls, std::vector<std::string>{"disconnected"});

    // A closed peer watches no more.
    recorded.peer->closeAfterFarewell(nullptr);
    recorded.scheduler.advance(30);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(WebRtcHostPeer, HoldsTheDevicesCandidatesUntilTheAnswer) {
    RecordedPeer recorded;
    IceCandidate candidate{"candidate:1 1 UDP 2015363327 127.0.0.1 4000 typ host", "video0", 0};
    recorded.peer->addRemoteCandidate(
        {candidate.sdp + std::string(1'025 - candidate.sdp.size(), ' '), "video0", 0});
    for (int n = 0; n < 70; ++n)
        recorded.peer->addRemoteCandidate(candidate);
    EXPECT_EQ(recorded.peer->earlyCandidates().taken(), 64u);
    EXPECT_EQ(recorded.peer->earlyCandidates().heldCount(), 64u);
}

// A report whose selected pair joins a local and a remote candidate of these types, and whose
// device reports `loss` of the video when given.
StatsTable routeTable(const std::string& pair, const std::string& local, const std::string& remote,
                      std::optional<double> loss = std::nullopt) {
    const auto candidate = [](const char* type, const std::string& kind) {
        return StatsEntry{type,
                          {{"candidateType", kind},
                           {"protocol", std::string("udp")},
                           {"address", std::string("127.0.0.1")}}};
    };
    StatsTable table{
        {"T", {"transport", {{"selectedCandidatePairId", pair}}}},
        {pair,
         {"candidate-pair",
          {{"localCandidateId", "L-" + pair}, {"remoteCandidateId", "R-" + pair}}}},
        {"L-" + pair, candidate("local-candidate", local)},
        {"R-" + pair, candidate("remote-candidate", remote)},
    };
    if (loss)
        table.set("RI", {"remote-inbound-rtp",
                         {{"kind", std::string("video")}, {"fractionLost", *loss}}});
    return table;
}

TEST(WebRtcHostPeer, StartsInsideTheDirectLimitsAndAtEightMegabitsOnlyWhenLocal) {
    ManualScheduler scheduler;
    const auto local = WebRtcHostPeer::make(scheduler, {}, true);
    EXPECT_EQ(local->budget(), VideoBudget::Limits::direct);
    EXPECT_EQ(local->bitrate().target(), 8'000'000);
    const auto bridged = WebRtcHostPeer::make(scheduler, {}, false);
    EXPECT_EQ(bridged->budget(), VideoBudget::Limits::direct);
    EXPECT_EQ(bridged->bitrate().target(), 4'000'000);
}

TEST(WebRtcHostPeer, LimitsTheControllerRefusesAreSaidOnceEach) {
    Log::Capture log;
    RecordedPeer recorded;
    recorded.peer->setBitrateLimits(1'000'000, 4'000'000, std::nullopt);
    recorded.peer->setBitrateLimits(0, 0, 2'000'000);
    const std::string refused = "host: couldn't set the video estimate's limits — it starts low "
                                "and may send in too-fast bursts";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{refused, refused}));
    EXPECT_EQ(recorded.peer->bitrate().target(), 8'000'000);
}

TEST(WebRtcHostPeer, WithoutASelectedPairTheRouteIsExplainedAtTheSecondReportAndNeverLogged) {
    Log::Capture log;
    RecordedPeer recorded;
    recorded.peer->iceStateChanged(2);
    const StatsTable unselected{{"T", {"transport", {}}}};
    recorded.peer->routeReport(unselected);
    recorded.scheduler.runPending();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"host: the route in use can't be read from WebRTC — the "
                                       "picture keeps its limits, up to 16 Mbit/s"});
    for (int report = 0; report < 4; ++report)
        recorded.peer->routeReport(unselected);
    recorded.scheduler.runPending();
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "host: the route in use can't be read from WebRTC — the picture keeps its "
                  "limits, up to 16 Mbit/s",
                  "host: ICE direct pairs (not connected after 6 s) — the device's candidates: "
                  "none; host × host pairs: 0"}));
    EXPECT_EQ(recorded.peer->budget(), VideoBudget::Limits::direct);
}

TEST(WebRtcHostPeer, ARouteThatTurnsRelayedLowersTheLimitsOnce) {
    Log::Capture log;
    RecordedPeer recorded;
    recorded.peer->routeReport(routeTable("P1", "host", "host"));
    recorded.scheduler.runPending();
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "host: ICE route host/udp/IPv4 public → host/udp/IPv4 public"});

    log.clear();
    for (int report = 0; report < 2; ++report) {
        recorded.peer->routeReport(routeTable("P2", "host", "relay"));
        recorded.scheduler.runPending();
    }
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "host: ICE direct pairs (route host/udp/IPv4 public → relay/udp/IPv4 public) — "
                  "the device's candidates: 1 relay; host × host pairs: 0",
                  "host: ICE route host/udp/IPv4 public → relay/udp/IPv4 public",
                  "host: route host → relay — picture up to 6 Mbit/s"}));
    EXPECT_EQ(recorded.peer->budget(), VideoBudget::Limits::relay);
    EXPECT_LE(*recorded.peer->bitrate().target(), 6'000'000);

    // Either end is enough, and a host route again restores the direct limits.
    log.clear();
    recorded.peer->applyRouteKinds("relay", "host");
    recorded.peer->applyRouteKinds("srflx", "host");
    recorded.peer->applyRouteKinds("?", "host");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "host: route srflx → host — picture up to 16 Mbit/s",
                  "host: the route in use can't be read from WebRTC — the picture keeps its "
                  "limits, up to 16 Mbit/s"}));
}

TEST(WebRtcHostPeer, TheDevicesLossMovesTheTargetInsideTheLimits) {
    RecordedPeer recorded;
    recorded.peer->routeReport(routeTable("P", "host", "host", 0.20));
    recorded.scheduler.runPending();
    EXPECT_EQ(recorded.peer->bitrate().target(), 7'200'000);
    for (int report = 0; report < 20; ++report)
        recorded.peer->routeReport(routeTable("P", "host", "host", 0.20));
    recorded.scheduler.runPending();
    EXPECT_EQ(recorded.peer->bitrate().target(), 4'000'000);
    recorded.peer->routeReport(routeTable("P", "host", "host", 0.0));
    recorded.peer->routeReport(routeTable("P", "host", "host"));
    recorded.scheduler.runPending();
    EXPECT_EQ(recorded.peer->bitrate().target(), 4'200'000);
}

TEST(WebRtcHostPeer, AVideoReportWritesItsLineAndKeepsItsTotalsForTheNext) {
    RecordedPeer recorded;
    const StatsTable report{
        {"O", {"outbound-rtp", {{"kind", std::string("video")}, {"framesEncoded", 90.0}}}}};
    std::vector<std::string> lines;
    recorded.peer->videoReport(report, VideoStatsLine::Encoder{1, 2}, std::nullopt,
                               [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{
                         "host stats: video ? framesEncoded=90 bytesSent=- framesSent=- fps=- "
                         "limited=- estimate=- lost=- jitter=- rtt=-"});
    EXPECT_EQ(recorded.peer->statsTotals, std::nullopt);
    recorded.scheduler.runPending();
    EXPECT_EQ(recorded.peer->statsTotals, (VideoStatsLine::Totals{0, 90, 0, 0}));
}

} // namespace
} // namespace orvanta
