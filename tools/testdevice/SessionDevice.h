#pragma once

#include "OrvantaKit/device/ConnectAttempt.h"
#include "OrvantaKit/device/SessionScreen.h"
#include "tools/testdevice/SignalingDevice.h"
#include "tools/testdevice/TestAnswerer.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::testdevice {

class LossyRelay;

// A device's whole session with a host: its signaling half (identity, hello, signed answer) and a
// webrtcbin answerer, with the candidates traded both ways and the host's other lines kept.
// Main thread, under a QCoreApplication; the answerer's candidates hop there before they are
// sent.
class SessionDevice {
public:
    // A device with a fresh identity, unless one is given, whose viewer stored `videoFormat`
    // ("sharp" takes H.265; none or "smooth" H.264 alone).
    explicit SessionDevice(std::string name, std::shared_ptr<const IdentityKey> identity = {},
                           std::optional<std::string> videoFormat = std::nullopt);

    SignalingDevice& signaling() { return signaling_; }
    TestAnswerer& answerer() { return answerer_; }

    // Reads the offer and the device list that follow the hello; whether both came and the
    // Mac signed them.
    bool readOffer(const P256::PublicKey& macKey, double seconds = 10);
    const std::optional<std::string>& offer() const { return offer_; }
    // Answers the offer, signed, carrying the screen when the host's challenge asked for it;
    // `tamper` changes the answer after the answerer made it (the device still signs it).
    void answer(const ClientScreen& screen,
                const std::function<std::string(std::string)>& tamper = nullptr);
    // Every packet of the session goes through `relay`, which the caller keeps while the session
    // lasts. Before `answer`.
    void throughRelay(LossyRelay& relay) { relay_ = &relay; }
    // Trades candidates and keeps the host's other lines until `done` holds or `seconds` pass
    // (a quiet machine's, scaled by the run's slow-down factor).
    bool pumpUntil(const std::function<bool()>& done, double seconds = 10);
    // The same for `seconds` of real time, unscaled: for a span the host's own behaviour is
    // measured against.
    void pumpFor(double seconds);
    // As pumpUntil, pinging the host on "frames" every `pingInterval` meanwhile, as a device's
    // app does while its user only looks: a host drops a session it hears nothing from. The
    // pings keep their pace across calls, however short each one is.
    bool pumpAlive(const std::function<bool()>& done, double seconds = 10);
    static constexpr double pingInterval = 2.0;
    // The host's lines other than candidates, in order.
    const std::vector<SignalMessage>& heard() const { return heard_; }

    // The attempt to reach the Mac and get its picture, paced by the shared rule: it begins when
    // the offer verified (the Mac answered) and hears of the route, the "frames" channel, the
    // Mac holding its picture while it arranges windows, and the first decoded picture. Moments
    // are seconds on the device's steady clock.
    const std::optional<ConnectAttempt>& attempt() const { return attempt_; }
    // What the rule says now, after hearing what happened; none before the offer.
    std::optional<ConnectAttempt::Decision> decision();
    // The attempt's clock: seconds on the steady clock.
    static double now();
    // Trades candidates until the rule stops waiting, and answers its decision then; none
    // before the offer.
    std::optional<ConnectAttempt::Decision> pace();

    // The device's screen took a new size in points (a rotation, a resized window). Like the
    // viewer, the device sends it as "client-screen" only once it has held for `screenSettle`;
    // the size the answer carried counts as sent.
    void screenChanged(const Size& points);
    static constexpr double screenSettle = 0.5;

    // One data-channel message, on "frames" unless another of the host's channels is named
    // (the device sends its pointer motion and scroll totals on "motion").
    bool send(const ChannelMessage& message, const std::string& label = "frames");
    // The host's messages on "frames", decoded.
    std::vector<ChannelMessage> frames() const;

    // The Mac's password typed on the device, sent as "unlock".
    bool unlock(const std::string& password);
    // What the host answered to each "unlock", in order.
    std::vector<UnlockOutcome> unlockResults() const;
    // Each "mac-locked" the host told, in order.
    std::vector<bool> macLocked() const;

private:
    void pumpOnce();
    // Tells the attempt what happened since it last heard.
    void observe();
    // Every few seconds while video arrives, the "video in: " line for the time since the last.
    void writeVideoIn();

    SignalingDevice signaling_;
    TestAnswerer answerer_;
    std::optional<std::string> offer_;
    std::optional<ConnectAttempt> attempt_;
    SettlingSize settling_{screenSettle};
    ClientScreen screen_;
    bool iceNoted_ = false;
    bool channelNoted_ = false;
    bool holdingNoted_ = false;
    bool pictureNoted_ = false;
    std::vector<SignalMessage> heard_;
    std::mutex mutex_;
    std::vector<IceCandidate> outgoing_;
    LossyRelay* relay_ = nullptr;
    std::chrono::steady_clock::time_point nextVideoIn_;
    double pinged_ = now();
};

} // namespace orvanta::testdevice
