#pragma once

#include "OrvantaHostCore/video/VideoCodec.h"
#include "OrvantaKit/stats/StatsTable.h"
#include "OrvantaKit/stats/VideoStatsLine.h"
#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/support/SecretText.h"
#include "OrvantaKit/wire/SignalMessage.h"
#include "OrvantaVideo/frame/VideoFrame.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// Defined with the wire protocol (OrvantaKit/ChannelMessage.h, OrvantaKit/Rendezvous.h,
// OrvantaKit/WindowList.h) and the running apps (OrvantaHostCore/RunningApps.h); only named here.
struct ChannelMessage;
enum class UnlockOutcome;
namespace Rendezvous {
struct IceServer;
}
namespace WindowList {
struct Entry;
}
namespace RunningApps {
struct Entry;
}

// Where the video encoder hands its output to the peer's "video0" track: one access unit per call,
// in start-code form, in the codec the device's answer chose. Any thread (the capture queue).
class PeerVideoInput {
public:
    virtual ~PeerVideoInput() = default;

    // The codec the answer chose; none until the answer is applied, and nothing is sent till then.
    virtual std::optional<VideoCodec> codec() const = 0;
    // Answers whether the track took the access unit.
    virtual bool pushAccessUnit(const Bytes& accessUnit) = 0;
    // Called, on a WebRTC thread, whenever the device asks for a key frame (after a loss).
    virtual void setKeyFrameRequest(std::function<void()> request) = 0;
    // The H.265 encoder gave up: moves the track to the answer's H.264 without a new offer (a new
    // send branch on the same pad, the stream's SSRC, sequence numbers and time stamps going on).
    // Asynchronous: `codec()` reads none until H.264 is in place, and stays none when the answer
    // has no H.264, which ends the session.
    virtual void fallBack() = 0;
};

// Where the capture hands the picture, one frame at a time. The peer encodes on its own encoder
// thread in the codec the answer chose; a frame that arrives while the encoder is busy replaces
// the one waiting. Any thread (the capture queue).
class PeerVideoSource {
public:
    virtual ~PeerVideoSource() = default;
    virtual void deliver(std::shared_ptr<const VideoFrame> frame) = 0;
    // Whether a frame delivered now would be the next the encoder takes rather than one waiting
    // behind it: a capture takes its next picture only then, so none is made to be thrown away.
    virtual bool wantsFrame() const { return true; }
    // Called, on the encoder's thread, each time the encoder takes the frame that was waiting;
    // replaces the one set before.
    virtual void onFrameTaken(std::function<void()> taken) { (void)taken; }
};

// One of the peer's data channels as another thread may use it: the sound encoder writes its
// packets on "sound" from its own queue. Any thread.
class PeerDataChannel {
public:
    virtual ~PeerDataChannel() = default;

    virtual bool isOpen() const = 0;
    // Bytes queued to send and not yet sent.
    virtual std::uint64_t bufferedAmount() const = 0;
    // Sends one message, binary or text; answers whether the channel took it.
    virtual bool send(const Bytes& bytes, bool binary) = 0;
};

// One session's WebRTC peer as the signaling server and its extensions use it: the offer with its
// four data channels ("frames", "motion", "sound", "clipboard") and the "video0" track, the
// device's answer and candidates, the callbacks that carry what the device sends, the senders
// that reach the device, and the close at the end. The server owns at most one at a time.
//
// Main thread: every member but the two statistics report hooks is called there, and every callback
// and completion is called there (implementations hop from WebRTC's threads first). Callbacks are
// plain slots the server and its extensions assign right after construction, before the offer; each
// is called only when set. The calling order is fixed: construction, callbacks and `encoderCounts`,
// `createOfferWithDataChannel`, then `accept` when the answer arrives, `addRemoteCandidate` at any
// time, and `closeAfterFarewell` once at the end.
class HostPeer {
public:
    // Called once with the error an operation failed with (an OrvantaError, or a
    // std::exception carrying WebRTC's error text); null on success.
    using Completion = std::function<void(std::exception_ptr error)>;
    // Called once with the offer's SDP text, or with the error the offer failed with.
    using OfferCompletion =
        std::function<void(std::optional<std::string> sdp, std::exception_ptr error)>;

    virtual ~HostPeer() = default;

    // Negotiation.

    // Opens the four data channels, creates the SDP offer and sets it as the local description.
    // Fails with OrvantaError::dataChannelUnavailable("frames") when that channel cannot be
    // opened, or with WebRTC's error.
    virtual void createOfferWithDataChannel(OfferCompletion done) = 0;
    // Applies the device's SDP answer as the remote description, then adds the device's
    // candidates that were held because they came before it. Fails when WebRTC refuses the
    // answer; the held candidates then stay held.
    virtual void accept(const std::string& answerSDP, Completion done) = 0;
    // Hands one device candidate to the peer connection through the early-candidate rules;
    // a failure is only logged.
    virtual void addRemoteCandidate(const IceCandidate& candidate) = 0;
    // The screen bytes that came inside the device's answer: a client-screen reaches
    // `onClientScreen` as one from "frames" would; anything else is logged and dropped.
    virtual void takeAnswerScreen(const Bytes& screen) = 0;
    // With a farewell (a bye; null for none) and "frames" open: sends it and closes the peer
    // connection when the device's bye-ack arrives or after 1.0 s. Otherwise closes at once.
    virtual void closeAfterFarewell(const ChannelMessage* farewell) = 0;

    // The channels.

    // Whether the "frames" data channel exists and is open.
    virtual bool dataChannelOpen() const = 0;
    // Whether the offer opened a "sound" channel (capture then carries sound).
    virtual bool hasSoundChannel() const = 0;
    // Sends one message as a text frame on "frames" while it is open; answers whether the
    // channel took it. For the server's own messages (hand-over, text focus).
    virtual bool sendChannelMessage(const ChannelMessage& message) = 0;

    // Senders: each builds its message and sends it on "frames" when that channel is open.
    virtual void sendClipboard(const std::string& text) = 0;
    // One "app" per running app; for none, a single "app" with index -1 and count 0.
    virtual void sendApps(const std::vector<RunningApps::Entry>& apps) = 0;
    virtual void sendCursor(const Bytes& png, double hotX, double hotY) = 0;
    virtual void sendReturnResult(bool newLine) = 0;
    virtual void sendMacLocked(bool locked) = 0;
    virtual void sendArranging(bool active, const std::optional<std::string>& app) = 0;
    virtual void sendUnlockResult(UnlockOutcome outcome) = 0;
    virtual void sendWindows(const std::vector<WindowList::Entry>& windows) = 0;
    // An image on "clipboard"; `format` is "png" or "jpeg".
    virtual void sendImage(const std::string& format, const Bytes& bytes) = 0;
    // Calls back the image still going out on "clipboard" (the device lets go of what it had of
    // it); whether one was going.
    virtual bool cancelImage() = 0;

    // Media for the capture.

    // Where the capture's frames go; null when the peer carries no video.
    virtual std::shared_ptr<PeerVideoSource> videoSource() const { return nullptr; }
    // Where the video encoder's output goes; null when the peer carries no video.
    virtual std::shared_ptr<PeerVideoInput> videoInput() const { return nullptr; }
    // The "sound" channel for the sound encoder's packets; null when the offer opened none.
    virtual std::shared_ptr<PeerDataChannel> soundChannel() const { return nullptr; }

    // Statistics: every few seconds the statistics loop asks for a report and hands it to both
    // hooks, with `encoderCounts()` and `statsTotals` read on the main thread before it asked.

    // Asks WebRTC for one statistics report. `done` runs on WebRTC's statistics thread with the
    // peer, held for the call (its last reference is let go on the main thread), and the report;
    // it is never called once the peer is gone or closed. Main thread.
    virtual void
    requestStatistics(std::function<void(HostPeer& peer, const StatsTable& report)> done) {
        (void)done;
    }
    // Notes the route in use, explains one that is not host to host, and keeps the video's
    // bit-rate limits with it. Any thread; the bookkeeping and the lines happen on the main thread.
    virtual void routeReport(const StatsTable& report) { (void)report; }
    // Hands `emitLine` the "host stats: video …" line, built on the calling thread from the report,
    // the encoder's counts and the previous report's totals; the report's own totals become
    // `statsTotals` on the main thread. Any thread.
    virtual void videoReport(const StatsTable& report,
                             const std::optional<VideoStatsLine::Encoder>& encoder,
                             const std::optional<VideoStatsLine::Totals>& previous,
                             const std::function<void(const std::string& line)>& emitLine) {
        (void)report, (void)encoder, (void)previous, (void)emitLine;
    }
    // The totals of the last video report, for the next line. Main thread.
    std::optional<VideoStatsLine::Totals> statsTotals;

    // Set by the server: the session's codec line once the answer is applied.
    std::optional<std::string> videoLine;
    // Set by the server right after the peer is made: the H.265 encoder's current counts.
    std::function<std::optional<VideoStatsLine::Encoder>()> encoderCounts;

    // Callbacks: what reaches the host from the device and from WebRTC.

    // The peer's own ICE candidates and their end, to be sent to the device.
    std::function<void(const SignalMessage&)> onSignal;
    // "frames" opened.
    std::function<void()> onOpen;
    // "frames" closed (after `onDisconnected`).
    std::function<void()> onChannelClosed;
    // The device said bye on the channel (its bye-ack has already been sent).
    std::function<void()> onBye;
    std::function<void()> onByeAck;
    // Any message arrived: the device is alive.
    std::function<void()> onAlive;
    // The route is gone for good (or the channel closed): let go of held keys and buttons.
    std::function<void()> onDisconnected;
    // H.265 gave up and the answer offers nothing to fall back on: the session has no picture.
    std::function<void()> onVideoFailed;
    // A route gap began: held keys are let go at once, before the desktop repeats them.
    std::function<void()> onGapBegan;
    // How long a route gap may last before held input is let go, in seconds.
    std::function<double()> gapAllowance;
    // The device's screen in points, and the display size it asks for when it gave a valid one.
    std::function<void(double width, double height,
                       std::optional<std::pair<double, double>> display)>
        onClientScreen;
    // A pointer action: kind ("down", "up", "rightdown", "rightup", "move", ...) at fractions
    // of the device's display.
    std::function<void(const std::string& kind, double x, double y)> onInput;
    // Typed text (at most 256 Unicode scalars) or a named key, with modifier names.
    std::function<void(const std::optional<std::string>& text,
                       const std::optional<std::string>& key,
                       const std::vector<std::string>& modifiers)>
        onKeyboard;
    std::function<void(std::int64_t usage, bool down)> onPhysicalKey;
    std::function<void(const std::string& text)> onClipboard;
    // A finished incoming image: "png" or "jpeg", and its bytes.
    std::function<void(const std::string& format, const Bytes& bytes)> onImage;
    std::function<void(std::shared_ptr<const SecretText> text)> onUnlock;
    std::function<void(bool allow, std::int64_t id)> onHandoverAnswer;
    std::function<void()> onAppsRequest;
    std::function<void(std::int32_t pid)> onActivateApp;
    std::function<void()> onWindowsRequest;
    std::function<void(std::uint32_t window)> onShowWindow;
    // Continuous pointer motion and scrolling ("pointer-motion", "scroll-phase",
    // "scroll-motion").
    std::function<void(const ChannelMessage&)> onMotion;
};

// Makes each session's peer from the one WebRTC peer-connection factory (with the codec
// factories) that the server's start sets up. Main thread.
class PeerConnectionFactory {
public:
    virtual ~PeerConnectionFactory() = default;

    // A peer with the given ICE servers (possibly none); `direct` is true for a device on the
    // local network (a plain TCP signaling connection) and false for one bridged by the
    // rendezvous service. Throws OrvantaError::peerConnectionUnavailable when WebRTC cannot make
    // the peer connection.
    virtual std::shared_ptr<HostPeer> makePeer(const std::vector<Rendezvous::IceServer>& iceServers,
                                               bool direct) = 0;
};

} // namespace orvanta
