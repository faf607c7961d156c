#pragma once

#include "OrvantaHostCore/intake/FixedPorts.h"
#include "OrvantaHostCore/intake/IntakeLog.h"
#include "OrvantaHostCore/intake/LineRation.h"
#include "OrvantaHostCore/peer/AnswerCheck.h"
#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/clipboard/ImageTransfer.h"
#include "OrvantaKit/media/CandidateKinds.h"
#include "OrvantaKit/media/EarlyCandidates.h"
#include "OrvantaKit/media/IceLog.h"
#include "OrvantaKit/media/RouteGap.h"
#include "OrvantaKit/media/RouteSilence.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/video/BitrateController.h"
#include "OrvantaKit/video/VideoBudget.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

class Clock;
class VideoSendPath;
namespace VideoCodecs {
class EncoderFactory;
}

// The session peer on GStreamer's webrtcbin: one pipeline with the webrtcbin, a send-only "video0"
// transceiver offering the encoder factory's codecs in one m-line, the four data channels, and
// after the answer the send branch (appsrc, parser, payloader) for the codec the device chose, fed
// by the peer's `VideoSendPath`. When the H.265 encoder gives up, a new H.264 branch takes the same
// pad, without a new offer. Made by `WebRtcPeerConnectionFactory`, owned by the signaling server
// through a shared pointer.
//
// Main thread: every member runs there. webrtcbin and libnice call back on their own threads;
// those callbacks only read what they were handed and then hop to the main thread through the
// scheduler, holding the peer weakly.
class WebRtcHostPeer final : public HostPeer, public std::enable_shared_from_this<WebRtcHostPeer> {
public:
    struct Options {
        // Addresses the ICE agent gathers on instead of the interfaces it finds itself. Tests give
        // 127.0.0.1, which libnice otherwise leaves out.
        std::vector<std::string> localAddresses;
        // What the offer lists and what encodes the picture. Without one the offer lists H.265
        // and H.264 and the peer takes access units only (`videoInput`), no frames.
        std::shared_ptr<VideoCodecs::EncoderFactory> encoders;
        // What the drop lines' rate limit reads; the system's clock when none.
        std::shared_ptr<Clock> clock;
        // The UDP ports the ICE agent takes its local ports from, fixed for a firewall; the
        // system's choice when none.
        std::optional<FixedPorts::Range> ports;
    };

    // What the device's messages may hold while they wait for the main thread. A device sends
    // small input messages and, now and then, one of at most 1 MiB: this is many seconds of the
    // fastest input and a burst of large ones while the main thread is busy. Past it the device
    // sends faster than the host takes its messages, and whatever more the host kept would be
    // memory the device chose to take; those messages are dropped.
    static constexpr std::size_t incomingLimit = 16 * 1024 * 1024;

    // One message as it arrived on a data channel. A text may be a password sent to unlock the
    // computer: it is held in secret memory from the first copy of ours on.
    struct DataBuffer {
        SecretBytes data;
        bool isBinary = false;
    };

    // Loads what the first session would otherwise wait for (webrtcbin and the plugins behind it,
    // libnice, the DTLS certificate, the send path's elements) by making one offer on a
    // pipeline that is then dropped. Blocks for as long as that takes, once, at start; answers
    // whether the offer came.
    static bool warmUp();

    // Throws OrvantaError::peerConnectionUnavailable when GStreamer cannot make the webrtcbin.
    static std::shared_ptr<WebRtcHostPeer>
    make(Scheduler& scheduler, const std::vector<Rendezvous::IceServer>& iceServers, bool direct,
         const Options& options = {});
    ~WebRtcHostPeer() override;

    WebRtcHostPeer(const WebRtcHostPeer&) = delete;
    WebRtcHostPeer& operator=(const WebRtcHostPeer&) = delete;

    void createOfferWithDataChannel(OfferCompletion done) override;
    void accept(const std::string& answerSDP, Completion done) override;
    void addRemoteCandidate(const IceCandidate& candidate) override;
    void takeAnswerScreen(const Bytes& screen) override;
    void closeAfterFarewell(const ChannelMessage* farewell) override;

    bool dataChannelOpen() const override;
    bool hasSoundChannel() const override;
    bool sendChannelMessage(const ChannelMessage& message) override;

    void sendClipboard(const std::string& text) override;
    void sendApps(const std::vector<RunningApps::Entry>& apps) override;
    void sendCursor(const Bytes& png, double hotX, double hotY) override;
    void sendReturnResult(bool newLine) override;
    void sendMacLocked(bool locked) override;
    void sendArranging(bool active, const std::optional<std::string>& app) override;
    void sendUnlockResult(UnlockOutcome outcome) override;
    void sendWindows(const std::vector<WindowList::Entry>& windows) override;
    void sendImage(const std::string& format, const Bytes& bytes) override;
    bool cancelImage() override;

    std::shared_ptr<PeerVideoSource> videoSource() const override;
    std::shared_ptr<PeerVideoInput> videoInput() const override;
    std::shared_ptr<PeerDataChannel> soundChannel() const override;

    void
    requestStatistics(std::function<void(HostPeer& peer, const StatsTable& report)> done) override;
    void routeReport(const StatsTable& report) override;
    void videoReport(const StatsTable& report,
                     const std::optional<VideoStatsLine::Encoder>& encoder,
                     const std::optional<VideoStatsLine::Totals>& previous,
                     const std::function<void(const std::string& line)>& emitLine) override;

    // Bit-rate limits in bits a second: the controller takes them and the encoder's target moves
    // inside them, starting at `start` when given.
    void setBitrateLimits(std::int64_t max, std::int64_t min, std::optional<std::int64_t> start);
    // The limits for a route with these candidate types at its two ends ("?": unread).
    void applyRouteKinds(const std::string& local, const std::string& remote);

    // Incoming messages, as every channel but "clipboard" delivers them.

    // The message in a text buffer; a binary buffer or one that does not decode is logged and
    // gives none.
    std::optional<ChannelMessage> decodeMessage(const DataBuffer& buffer);
    // Acts on one message from the device, whatever channel it came on.
    void dispatch(const ChannelMessage& message);
    // One frame on "clipboard".
    void receiveImageFrame(const DataBuffer& buffer);
    // "clipboard" drained below its low mark: the next chunks of the image going out.
    void drainImages();

    // Feeds one route event to the gap rule and acts on its answer: waits `gapAllowance` seconds
    // for the route to come back, or lets go of held input at once.
    void handleRouteGap(const RouteGap::Event& event);
    // The ICE connection's state by its number ("new" 0 … "closed" 6), as webrtcbin reports it.
    void iceStateChanged(int state);

    const VideoBudget::Limits& budget() const { return budget_; }
    const BitrateController& bitrate() const { return bitrate_; }

    // Whether "clipboard" is open: images go out only then.
    bool imageChannelOpen() const;
    // The most the device's messages ever held waiting for the main thread, in bytes as counted
    // against `incomingLimit`, and how many were dropped past it.
    std::size_t incomingPeak() const;
    std::uint64_t incomingDropped() const;

    bool direct() const { return direct_; }
    const CandidateKinds& gathered() const { return gathered_; }
    const EarlyCandidates& earlyCandidates() const { return earlyCandidates_; }

private:
    struct PrivateTag {};

public:
    // For `make` alone (through std::make_shared).
    WebRtcHostPeer(PrivateTag, Scheduler& scheduler, bool direct);

    // The device's messages on their way from webrtcbin's threads to the main thread (defined
    // with the implementation).
    struct Incoming;

private:
    // Defined with the implementation: the pipeline and what must go with it, one data channel,
    // the video track's input, and webrtcbin's callbacks.
    struct Connection;
    class Channel;
    class VideoInput;
    struct Callbacks;

    void handleClientScreen(const ClientScreen& screen);
    bool sendOnFrames(const ChannelMessage& message);
    void addToConnection(const IceCandidate& candidate);
    void finishAccept(const AnswerInspection& chosen, const Completion& done);
    // A send branch for `codec` on the track's pad; `continuing` sets the payloader's SSRC,
    // sequence numbers and time stamps to go on from the branch before.
    void linkVideo(VideoCodec codec, int payloadType, const std::string& continuing = {});
    void fallBackToH264();
    void closeConnection();
    // Closes once "frames" has sent what it holds, or after a short limit.
    void closeWhenDrained(double waited);

    // Main-thread halves of webrtcbin's callbacks.
    void localCandidate(unsigned mLineIndex, const std::string& line);
    void gatheringComplete();
    void channelStateChanged(const std::shared_ptr<Channel>& channel, int state);
    void received(const std::shared_ptr<Channel>& channel, const std::string& label,
                  DataBuffer buffer);
    void deviceOpened(const std::shared_ptr<Channel>& channel);
    void sendImageFrames(std::vector<ImageTransfer::Frame> frames);
    void reportDrops();
    // A "dropped …" line, under the same rate limit as the intake's lines: a device that sends
    // nonsense as fast as it can must not flood the log.
    void dropLine(const std::string& text);
    bool isOurs(const std::shared_ptr<Channel>& channel) const;
    void watchSelectedPair();
    // Follows the association and the encryption under the channels: the device closing its whole
    // peer connection ends them without a word on any channel.
    void watchTransports();
    void remoteClosed(const std::string& what);
    // "frames" closed: told once.
    void framesClosed();
    void tellRouteUnread();
    // Looks at what came from the device since the last look: a route silent for long enough is
    // a gap, and its first packet after that ends the gap.
    void checkRouteSilence();
    void moveTarget(std::optional<double> lossShare);

    std::shared_ptr<Channel> openChannel(const char* label, bool ordered);

    Scheduler& scheduler_;
    std::shared_ptr<Clock> clock_;
    const bool direct_;
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<VideoInput> video_;
    std::shared_ptr<VideoSendPath> sendPath_;
    std::optional<AnswerInspection> answered_;
    bool fellBack_ = false;

    std::shared_ptr<Channel> dataChannel_;
    std::shared_ptr<Channel> motionChannel_;
    std::shared_ptr<Channel> soundChannel_;
    std::shared_ptr<Channel> clipboardChannel_;
    // Both directions of "clipboard".
    ImageTransfer images_;
    std::shared_ptr<Incoming> incoming_;
    IntakeLog dropLog_;
    // A click's or a named key's line each: a busy minute of a person's hands prints in full, a
    // device sending them without end does not.
    static constexpr std::size_t inputLinesAMinute = 600;
    LineRation inputLines_{scheduler_, inputLinesAMinute};
    // A channel the device opened was refused; said once a session.
    bool refusedChannel_ = false;
    // Whether the close of "frames" was told.
    bool framesClosed_ = false;

    std::optional<std::string> offerSdp_;
    // The offer's m-lines by index: their mid, for the candidates we hand the device.
    std::vector<std::optional<std::string>> offerMids_;
    CandidateKinds gathered_;
    EarlyCandidates earlyCandidates_;
    RouteGap routeGap_;
    // The device said bye and its bye-ack is on its way.
    bool byeAckLeaving_ = false;
    int iceState_ = 0;
    RouteSilence routeSilence_;
    // Runs `checkRouteSilence` from the first time the route is up until the connection closes.
    Timer silenceWatch_;

    // The route in use and its limits.
    int routeChecks_ = 0;
    std::optional<std::string> loggedPair_;
    bool routeExplained_ = false;
    std::optional<IceLog::RouteKinds> routeKinds_;
    bool routeUnreadTold_ = false;
    VideoBudget::Limits budget_ = VideoBudget::Limits::direct;
    BitrateController bitrate_;
};

} // namespace orvanta
