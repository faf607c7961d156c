/*
 * Plays the device with a real browser: starts headless Chromium, finds its DevTools address in
 * its output, and loads a script into a page that owns the WebRTC connection. From then on nearly
 * every method evaluates a JavaScript expression in that page through `evaluate`, which sends a
 * `command` and waits for the reply with the same id. Signing and signaling stay on the C++ side
 * in `signaling_`. The calls go in order: `start`, then `answerOffer`, then `pumpUntil`, which
 * carries ICE candidates both ways while the connection forms.
 */
#include "tools/testdevice/BrowserDevice.h"

#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <QElapsedTimer>
#include <QStandardPaths>

#include <regex>

namespace orvanta::testdevice {
namespace {

// The browser's program; Debian names it "chromium".
const QString program = QStringLiteral("chromium");

// The device in the page: one RTCPeerConnection that answers, the host's channels as they open,
// the candidates it gathers until they are taken, and pings with their pongs counted.
constexpr const char* pageScript = R"js(
window.device = (() => {
  const d = {pc: null, channels: {}, candidates: [], pinging: null,
             pings: {sent: 0, answered: 0, inOrder: true, longestWait: 0, times: new Map()}};
  const onFrames = (event) => {
    if (typeof event.data !== 'string' || event.data.indexOf('"pong"') < 0) return;
    let message;
    try { message = JSON.parse(event.data); } catch (e) { return; }
    if (message.type !== 'pong') return;
    const p = d.pings;
    if (message.t !== p.answered + 1) p.inOrder = false;
    const sentAt = p.times.get(message.t);
    if (sentAt === undefined) { p.inOrder = false; return; }
    p.times.delete(message.t);
    p.answered += 1;
    p.longestWait = Math.max(p.longestWait, (performance.now() - sentAt) / 1000);
  };
  d.answer = async (offer) => {
    d.pc = new RTCPeerConnection({iceServers: []});
    d.pc.onicecandidate = (event) => {
      if (event.candidate && event.candidate.candidate)
        d.candidates.push({candidate: event.candidate.candidate, sdpMid: event.candidate.sdpMid,
                           sdpMLineIndex: event.candidate.sdpMLineIndex});
    };
    d.pc.ondatachannel = (event) => {
      const channel = event.channel;
      d.channels[channel.label] = channel;
      if (channel.label === 'frames') channel.onmessage = onFrames;
    };
    await d.pc.setRemoteDescription({type: 'offer', sdp: offer});
    const answer = await d.pc.createAnswer();
    await d.pc.setLocalDescription(answer);
    return d.pc.localDescription.sdp;
  };
  d.addCandidate = (c) => d.pc.addIceCandidate(c).then(() => true, () => false);
  d.takeCandidates = () => d.candidates.splice(0);
  d.openLabels = () => Object.keys(d.channels).filter((l) => d.channels[l].readyState === 'open');
  d.sendSpaced = async (texts, spacing) => {
    for (let i = 0; i < texts.length; ++i) {
      if (i > 0) await new Promise((r) => setTimeout(r, spacing));
      d.channels.frames.send(texts[i]);
    }
    return true;
  };
  d.startPinging = (from, to) => {
    const next = () => {
      d.pinging = setTimeout(() => {
        const p = d.pings;
        p.sent += 1;
        p.times.set(p.sent, performance.now());
        d.channels.frames.send(JSON.stringify({type: 'ping', t: p.sent}));
        next();
      }, from + Math.random() * (to - from));
    };
    next();
    return true;
  };
  d.stopPinging = () => { clearTimeout(d.pinging); d.pinging = null; return true; };
  d.pingCounts = () => ({sent: d.pings.sent, answered: d.pings.answered,
                         inOrder: d.pings.inOrder, longestWait: d.pings.longestWait});
  return d;
})();
true
)js";

// Makes a JavaScript string literal by way of JSON, which escapes quotes and line breaks. An SDP
// is full of line breaks, and a raw one inside the quotes would be a syntax error in the page.
std::string quoted(const std::string& text) {
    return nlohmann::json(text).dump();
}

} // namespace

BrowserDevice::BrowserDevice(std::string name, std::shared_ptr<const IdentityKey> identity)
    : signaling_(std::move(name), std::move(identity)) {}

BrowserDevice::~BrowserDevice() {
    if (devTools_ != nullptr)
        devTools_->abort();
    // Asks politely first and kills only after five seconds; the last wait collects the killed
    // process.
    if (browser_ != nullptr && browser_->state() != QProcess::NotRunning) {
        browser_->terminate();
        if (!browser_->waitForFinished(5000))
            browser_->kill();
        browser_->waitForFinished(5000);
    }
}

bool BrowserDevice::available() {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool BrowserDevice::start(double seconds) {
    if (!profile_.isValid())
        return false;
    browser_ = std::make_unique<QProcess>();
    // Chromium prints its DevTools address on standard error, so the channels are merged for
    // `readAll` below to see it.
    browser_->setProcessChannelMode(QProcess::MergedChannels);
    // Root runs it without the browser's sandbox, which needs a user of its own.
    browser_->start(program,
                    {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                     QStringLiteral("--disable-gpu"), QStringLiteral("--remote-debugging-port=0"),
                     QStringLiteral("--user-data-dir=") + profile_.path(),
                     QStringLiteral("--allow-loopback-in-peer-connection"),
                     QStringLiteral("--disable-features=WebRtcHideLocalIpsWithMdns"),
                     QStringLiteral("about:blank")});
    if (!browser_->waitForStarted())
        return false;
    // The output comes in pieces, so it is gathered and searched as a whole each time. `found`
    // points into `said`, which therefore must not change between the match and the use of
    // `found[1]` below. The address has to be read from here because port 0 lets the browser pick
    // its own.
    std::string said;
    std::smatch found;
    const std::regex listening("DevTools listening on (ws://127\\.0\\.0\\.1:[0-9]+/[^\\s]+)");
    if (!waitUntil(
            [&] {
                said += browser_->readAll().toStdString();
                return std::regex_search(said, found, listening);
            },
            seconds))
        return false;

    devTools_ = std::make_unique<QWebSocket>();
    QObject::connect(devTools_.get(), &QWebSocket::textMessageReceived,
                     [this](const QString& text) {
                         // Parsing without exceptions gives a discarded value for malformed text,
                         // which the object check then drops.
                         auto message = nlohmann::json::parse(text.toStdString(), nullptr, false);
                         // Events carry no id: only replies are kept.
                         if (!message.is_object() || !message.contains("id") ||
                             !message["id"].is_number_integer())
                             return;
                         const auto id = message["id"].get<std::int64_t>();
                         // Kept by id until the waiting `command` takes it, so replies may come in
                         // any order.
                         replies_[id] = std::move(message);
                     });
    bool opened = false;
    QObject::connect(devTools_.get(), &QWebSocket::connected, [&opened] { opened = true; });
    devTools_->open(QUrl(QString::fromStdString(found[1].str())));
    if (!waitUntil([&] { return opened; }, seconds))
        return false;

    // These two commands address the browser itself, as there is no page session yet. Attaching
    // with "flatten" lets page commands share this one socket, told apart by the session id stored
    // below.
    const auto target = command("Target.createTarget", {{"url", "about:blank"}}, false, seconds);
    if (!target || !target->contains("targetId"))
        return false;
    const auto attached =
        command("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}},
                false, seconds);
    if (!attached || !attached->contains("sessionId"))
        return false;
    session_ = (*attached)["sessionId"].get<std::string>();
    // The script's last expression is `true`, so a true result shows that it ran to its end and
    // `window.device` exists.
    const auto loaded = evaluate(pageScript, seconds);
    return loaded && *loaded == true;
}

std::optional<nlohmann::json> BrowserDevice::command(const std::string& method,
                                                     nlohmann::json params, bool onPage,
                                                     double seconds) {
    if (devTools_ == nullptr)
        return std::nullopt;
    // A fresh id for each command, so a reply that arrives after its command timed out can't be
    // taken for a later one's.
    const std::int64_t id = nextId_++;
    nlohmann::json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (onPage)
        message["sessionId"] = session_;
    devTools_->sendTextMessage(QString::fromStdString(message.dump()));
    // Waiting has to run the event loop, since the reply is stored by the socket's signal handler.
    if (!waitUntil([&] { return replies_.count(id) != 0; }, seconds))
        return std::nullopt;
    auto reply = std::move(replies_[id]);
    replies_.erase(id);
    // DevTools answers a failed command with "error" in place of "result"; the caller sees that as
    // no value, just like a timeout.
    if (!reply.contains("result"))
        return std::nullopt;
    return reply["result"];
}

std::optional<nlohmann::json> BrowserDevice::evaluate(const std::string& expression,
                                                      double seconds) {
    // Awaiting promises lets callers use the page's async functions as if they returned plainly,
    // and returning by value gives JSON instead of a handle to a page object.
    const auto result =
        command("Runtime.evaluate",
                {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, true,
                seconds);
    // A thrown exception or a rejected promise still comes back as a successful command, marked by
    // "exceptionDetails".
    if (!result || result->contains("exceptionDetails") || !result->contains("result"))
        return std::nullopt;
    const auto& value = (*result)["result"];
    // An expression that yields undefined has no "value". It becomes JSON null, distinct from the
    // empty optional that means failure, so callers check the type of what they get.
    if (!value.contains("value"))
        return nlohmann::json();
    return value["value"];
}

// Expects the host's messages in a fixed order: the offer, then the device list. Returns false at
// the first one that is missing, of another kind or wrongly signed, and in that case no answer is
// sent.
bool BrowserDevice::answerOffer(const P256::PublicKey& macKey, const ClientScreen& screen) {
    const auto offer = signaling_.read(10);
    if (!offer || !offer->is<SignalMessage::Offer>())
        return false;
    const auto& said = *offer->as<SignalMessage::Offer>();
    // Checked before the page sees the SDP, so the browser never acts on an offer that `macKey`
    // didn't sign.
    if (!signaling_.trust().verifyOffer(macKey, said.sdp, ProtocolVersion::current,
                                        ProtocolVersion::minimum, said.signature))
        return false;
    // Read to take it off the line and to insist that it came; its contents aren't looked at here.
    const auto list = signaling_.read(10);
    if (!list || !list->is<SignalMessage::DeviceList>())
        return false;
    const auto answer = evaluate("device.answer(" + quoted(said.sdp) + ")");
    if (!answer || !answer->is_string())
        return false;
    // The screen goes into the answer only when the host's challenge asked for it there; otherwise
    // the answer is made without one.
    std::optional<ClientScreen> inAnswer;
    if (signaling_.challenge() && signaling_.challenge()->screenInAnswer)
        inAnswer = screen;
    signaling_.sendRaw(
        WireCodec::encodeSignal(signaling_.trust().answer(answer->get<std::string>(), inAnswer)));
    return true;
}

void BrowserDevice::tradeCandidates() {
    // Taking empties the page's list, so each gathered candidate is sent to the host once, however
    // often this runs.
    if (const auto gathered = evaluate("device.takeCandidates()"); gathered && gathered->is_array())
        for (const auto& candidate : *gathered) {
            IceCandidate ice;
            ice.sdp = candidate.value("candidate", "");
            // Both are optional in a browser's candidate and may be null, hence the type checks;
            // what is missing stays at the default of `IceCandidate`.
            if (candidate.contains("sdpMid") && candidate["sdpMid"].is_string())
                ice.sdpMid = candidate["sdpMid"].get<std::string>();
            if (candidate.contains("sdpMLineIndex") && candidate["sdpMLineIndex"].is_number())
                ice.sdpMLineIndex = candidate["sdpMLineIndex"].get<std::int32_t>();
            signaling_.sendRaw(WireCodec::encodeSignal(SignalMessage::Candidate{ice}));
        }
    // Reads what the host said meanwhile without holding up the browser's own traffic.
    while (const auto line = signaling_.read(0.001)) {
        const auto* candidate = line->as<SignalMessage::Candidate>();
        // Messages of other kinds are consumed and dropped here, so a caller that needs one must
        // read it before pumping.
        if (candidate == nullptr)
            continue;
        nlohmann::json given{{"candidate", candidate->candidate.sdp},
                             {"sdpMLineIndex", candidate->candidate.sdpMLineIndex}};
        if (candidate->candidate.sdpMid)
            given["sdpMid"] = *candidate->candidate.sdpMid;
        // The JSON text is itself a valid object literal. A candidate the browser rejects resolves
        // to false in the page, and the result is ignored, so one bad candidate doesn't stop the
        // rest.
        evaluate("device.addCandidate(" + given.dump() + ")");
    }
}

// Tests `done` before the clock, so a condition that already holds succeeds even with no time
// left. The limit is checked between passes: a slow exchange with the page can make the call last
// longer than `seconds`.
bool BrowserDevice::pumpUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer timer;
    timer.start();
    const auto limit = testing::scaledMs(seconds).count();
    while (!done()) {
        if (timer.elapsed() > limit)
            return false;
        tradeCandidates();
        // Runs the event loop briefly between passes, so the host's side in the same process can
        // progress and the page isn't asked without pause.
        runFor(0.02);
    }
    return true;
}

// Empty both when no channel is open and when the page couldn't be asked.
std::vector<std::string> BrowserDevice::openLabels() {
    std::vector<std::string> labels;
    if (const auto open = evaluate("device.openLabels()"); open && open->is_array())
        for (const auto& label : *open)
            labels.push_back(label.get<std::string>());
    return labels;
}

bool BrowserDevice::sendSpaced(const std::vector<ChannelMessage>& messages, double spacing) {
    nlohmann::json texts = nlohmann::json::array();
    for (const auto& message : messages) {
        const Bytes bytes = WireCodec::encodeChannel(message);
        texts.push_back(std::string(bytes.begin(), bytes.end()));
    }
    const auto sent =
        evaluate("device.sendSpaced(" + texts.dump() + ", " + std::to_string(spacing * 1000) + ")");
    return sent && *sent == true;
}

// Returns once the first timer is set, before any ping is sent. Each ping draws its own random
// delay: 0.5 and 1.5 become 500 and 1500, and the page waits somewhere between those milliseconds
// before each one.
bool BrowserDevice::startPinging(double fromSeconds, double toSeconds) {
    const auto started = evaluate("device.startPinging(" + std::to_string(fromSeconds * 1000) +
                                  ", " + std::to_string(toSeconds * 1000) + ")");
    return started && *started == true;
}

// Cancels the pending timer only; pongs for pings already sent are still counted, so the answered
// count can rise after this.
bool BrowserDevice::stopPinging() {
    const auto stopped = evaluate("device.stopPinging()");
    return stopped && *stopped == true;
}

// Pings are numbered from 1 and each pong must carry the next number. If pongs 1 and 3 arrive, the
// second finds one answered and expects 2, so `inOrder` turns false and stays so.
std::optional<BrowserDevice::Pings> BrowserDevice::pings() {
    const auto counts = evaluate("device.pingCounts()");
    if (!counts || !counts->is_object())
        return std::nullopt;
    // A missing field counts against the host's order rather than for it, as `inOrder` defaults to
    // false. The longest wait is already in seconds, converted in the page.
    return Pings{counts->value("sent", std::int64_t{0}), counts->value("answered", std::int64_t{0}),
                 counts->value("inOrder", false), counts->value("longestWait", 0.0)};
}

} // namespace orvanta::testdevice
