/*
 * Drives one device session from a single thread that has to keep pumping. The answerer's own
 * candidates queue under `mutex_`, and each pump sends them over signaling, reads at most one line
 * back, and either hands a host candidate to the answerer or keeps the line in `heard_`. Each pump
 * also calls `observe`, which turns the answerer's state into events for `attempt_` and sends a
 * screen size that has settled. `readOffer` has to succeed before `answer`, which dereferences
 * `offer_`; until an offer verifies, `decision` and `pace` return none.
 */
#include "tools/testdevice/SessionDevice.h"

#include "OrvantaKit/stats/ReceivedVideoLine.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "tools/testdevice/LossyRelay.h"

#include <chrono>

namespace orvanta::testdevice {
namespace {

// How long one read waits before the candidates going out get their turn, in real time: reads
// take a quiet machine's seconds, which the run's slow-down factor scales.
double readSlice() {
    // Dividing cancels the scaling the read applies: with a factor of 4 this gives 0.005 s, which
    // the wait stretches back to 20 ms.
    return 0.02 / testing::slowdown();
}

} // namespace

SessionDevice::SessionDevice(std::string name, std::shared_ptr<const IdentityKey> identity,
                             std::optional<std::string> videoFormat)
    : signaling_(std::move(name), std::move(identity)),
      answerer_(TestAnswerer::Options{TestAnswerer::videoFor(videoFormat), {"127.0.0.1"}}) {
    // The answerer calls this from webrtcbin's side, not from the pumping thread, so it only
    // queues; `pumpOnce` does the sending on the thread that owns the socket.
    answerer_.onCandidate = [this](const IceCandidate& candidate) {
        std::lock_guard lock(mutex_);
        outgoing_.push_back(candidate);
    };
}

bool SessionDevice::readOffer(const P256::PublicKey& macKey, double seconds) {
    const auto offer = signaling_.read(seconds);
    if (!offer || !offer->is<SignalMessage::Offer>())
        return false;
    const auto& said = *offer->as<SignalMessage::Offer>();
    if (!signaling_.trust().verifyOffer(macKey, said.sdp, ProtocolVersion::current,
                                        ProtocolVersion::minimum, said.signature))
        return false;
    offer_ = said.sdp;
    // The offer and the attempt are set before the device list is read, so both stay set when the
    // list then fails and this returns false.
    attempt_.emplace(ConnectAttempt::Path::wifi, false, now());
    const auto list = signaling_.read(seconds);
    if (!list || !list->is<SignalMessage::DeviceList>())
        return false;
    try {
        // The result is not used: a list that does not verify is told by the exception alone.
        SignedDeviceList::verify(list->as<SignalMessage::DeviceList>()->list, macKey, 0);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void SessionDevice::answer(const ClientScreen& screen,
                           const std::function<std::string(std::string)>& tamper) {
    // Throws when webrtcbin refuses the offer or makes no answer. Tampering comes before
    // `trust().answer` signs, so the signature covers the changed text.
    std::string sdp = answerer_.answer(*offer_);
    if (tamper)
        sdp = tamper(std::move(sdp));
    screen_ = screen;
    // What `offer` returns is dropped here, so this first size causes no separate screen message.
    settling_.offer(Size{screen.width, screen.height}, now());
    std::optional<ClientScreen> inAnswer;
    if (signaling_.challenge() && signaling_.challenge()->screenInAnswer)
        inAnswer = screen;
    signaling_.sendRaw(WireCodec::encodeSignal(signaling_.trust().answer(sdp, inAnswer)));
}

void SessionDevice::pumpOnce() {
    std::vector<IceCandidate> going;
    {
        std::lock_guard lock(mutex_);
        // Swapping keeps the lock short: the answerer can queue further candidates while these are
        // being sent, and those go out on the next pump.
        going.swap(outgoing_);
    }
    for (const auto& candidate : going) {
        // A relay may return none, and then the candidate is not passed on; the same holds for the
        // host's candidates below.
        const auto sent = relay_ != nullptr ? relay_->deviceCandidate(candidate) : candidate;
        if (sent)
            signaling_.sendRaw(WireCodec::encodeSignal(SignalMessage::Candidate{*sent}));
    }
    const auto line = signaling_.read(readSlice());
    // Comes before the early return because ICE, channels and pictures move on without any
    // signaling line arriving.
    observe();
    if (!line)
        return;
    if (const auto* candidate = line->as<SignalMessage::Candidate>()) {
        const auto taken =
            relay_ != nullptr ? relay_->hostCandidate(candidate->candidate) : candidate->candidate;
        if (taken)
            answerer_.addCandidate(*taken);
        return;
    }
    heard_.push_back(*line);
}

// `done` is tried before the deadline, so a condition that already holds succeeds even with zero
// seconds. It runs again after each pump, so the wait can overrun by about one read slice.
bool SessionDevice::pumpUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + testing::scaledMs(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pumpOnce();
        writeVideoIn();
    }
    return true;
}

void SessionDevice::pumpFor(double seconds) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        pumpOnce();
        writeVideoIn();
    }
}

bool SessionDevice::pumpAlive(const std::function<bool()>& done, double seconds) {
    return pumpUntil(
        [&] {
            // The ping rides on the condition check, which runs once per pump. `pinged_` moves on
            // before the send and whatever its result, so a ping that fails is not tried again
            // until the next interval.
            if (now() - pinged_ >= pingInterval) {
                pinged_ = now();
                send(ChannelMessage::Ping{pinged_});
            }
            return done();
        },
        seconds);
}

// The attempt, the settling size and the ping interval all take their moments from here, so they
// can be compared, and a change of the wall clock does not disturb them.
double SessionDevice::now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SessionDevice::screenChanged(const Size& points) {
    // Only a size that `offer` returns is sent at once. Otherwise `observe` sends it when it falls
    // due, which needs the session to be pumped.
    if (const auto size = settling_.offer(points, now())) {
        screen_.width = size->width;
        screen_.height = size->height;
        send(screen_);
    }
}

// Each event reaches the attempt once, guarded by its flag, so this can run on every pump. The
// settled size comes first because it does not depend on an attempt.
void SessionDevice::observe() {
    if (const auto settled = settling_.due(now())) {
        screen_.width = settled->width;
        screen_.height = settled->height;
        send(screen_);
    }
    if (!attempt_)
        return;
    const double moment = now();
    const auto ice = answerer_.iceState();
    // The first state other than forming decides: a route that connects and fails later has been
    // noted as connected.
    if (!iceNoted_ && ice != TestAnswerer::Ice::forming) {
        iceNoted_ = true;
        attempt_->note(ice == TestAnswerer::Ice::connected ? ConnectAttempt::Event::iceConnected
                                                           : ConnectAttempt::Event::iceFailed,
                       moment);
    }
    if (!channelNoted_ && answerer_.isOpen("frames")) {
        channelNoted_ = true;
        attempt_->note(ConnectAttempt::Event::channelOpened, moment);
    }
    // `frames()` decodes the whole history on each call, so the flag also ends that repeated scan
    // once an active message was found.
    if (!holdingNoted_) {
        for (const auto& message : frames())
            if (const auto* arranging = message.as<ChannelMessage::Arranging>();
                arranging && arranging->active) {
                holdingNoted_ = true;
                attempt_->note(ConnectAttempt::Event::macHolding, moment);
                break;
            }
    }
    if (!pictureNoted_ && answerer_.decodedFrames() > 0) {
        pictureNoted_ = true;
        attempt_->note(ConnectAttempt::Event::pictureShown, moment);
    }
}

std::optional<ConnectAttempt::Decision> SessionDevice::decision() {
    if (!attempt_)
        return std::nullopt;
    observe();
    return attempt_->decide(now());
}

// Has no time limit of its own: the loop ends when the rule decides something other than `Wait`.
// Observing before deciding lets an event that just happened count in the same round.
std::optional<ConnectAttempt::Decision> SessionDevice::pace() {
    while (attempt_) {
        observe();
        const auto decided = attempt_->decide(now());
        if (!std::holds_alternative<ConnectAttempt::Wait>(decided))
            return decided;
        pumpOnce();
    }
    return std::nullopt;
}

void SessionDevice::writeVideoIn() {
    const auto now = std::chrono::steady_clock::now();
    if (!answerer_.videoEncoding() || now < nextVideoIn_)
        return;
    // The default time point marks the first call. Its line would cover the time before video
    // came, so it is made only to set the baseline for the next one and is not logged.
    if (nextVideoIn_ != std::chrono::steady_clock::time_point{})
        Log::line(answerer_.videoInLine());
    else
        answerer_.videoInLine();
    nextVideoIn_ =
        now + std::chrono::milliseconds(static_cast<long>(ReceivedVideoLine::interval * 1000));
}

// False when the answerer knows no channel of that label yet, or when the channel refuses the
// message.
bool SessionDevice::send(const ChannelMessage& message, const std::string& label) {
    const Bytes bytes = WireCodec::encodeChannel(message);
    return answerer_.send(label, std::string(bytes.begin(), bytes.end()));
}

std::vector<ChannelMessage> SessionDevice::frames() const {
    std::vector<ChannelMessage> messages;
    for (const auto& text : answerer_.messages("frames")) {
        try {
            // A message that does not decode is skipped, so positions here can differ from those
            // in the answerer's own list.
            messages.push_back(WireCodec::decodeChannel(bytesOf(text)));
        } catch (const std::exception&) {
        }
    }
    return messages;
}

bool SessionDevice::unlock(const std::string& password) {
    return send(ChannelMessage::Unlock::of(password));
}

// Filters the whole history each time and consumes nothing: earlier outcomes stay in front, and a
// caller waiting for a new one looks for the count to grow.
std::vector<UnlockOutcome> SessionDevice::unlockResults() const {
    std::vector<UnlockOutcome> outcomes;
    for (const auto& message : frames())
        if (const auto* result = message.as<ChannelMessage::UnlockResult>())
            outcomes.push_back(result->outcome);
    return outcomes;
}

std::vector<bool> SessionDevice::macLocked() const {
    std::vector<bool> told;
    for (const auto& message : frames())
        if (const auto* locked = message.as<ChannelMessage::MacLocked>())
            told.push_back(locked->locked);
    return told;
}

} // namespace orvanta::testdevice
