#include "OrvantaHostCore/peer/WebRtcHostPeer.h"

#include "OrvantaHostCore/environment/RunningApps.h"
#include "OrvantaHostCore/peer/IceServerUrls.h"
#include "OrvantaHostCore/peer/MainThreadPromise.h"
#include "OrvantaHostCore/peer/MessageSizeOffer.h"
#include "OrvantaHostCore/peer/PeerError.h"
#include "OrvantaHostCore/peer/SctpMessageJoiner.h"
#include "OrvantaHostCore/peer/WebRtcStats.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/MainThread.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaHostCore/video/VideoSendPath.h"
#include "OrvantaKit/media/IceLog.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/windows/WindowList.h"
#include "OrvantaKit/wire/Base64.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "OrvantaVideo/h264/H264Codecs.h"

// webrtcbin's library is marked unstable API; 1.22 is the version this code is written against.
#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>

namespace orvanta {

// What the device's messages hold while they wait for the main thread is counted against
// `incomingLimit`; those that come past it are dropped and counted. Any thread.
struct WebRtcHostPeer::Incoming {
    // What one waiting message costs beyond its bytes: its copy, its label and the posted work.
    static constexpr std::size_t perMessage = 256;

    std::atomic<std::size_t> queued = 0;
    std::atomic<std::size_t> peak = 0;
    std::atomic<std::uint64_t> dropped = 0;
    // Drops not yet reported in the log; the first one asks the main thread to report.
    std::atomic<std::uint64_t> unreported = 0;

    // Whether a message costing `cost` may wait for the main thread.
    bool admit(std::size_t cost) {
        const std::size_t now = queued.fetch_add(cost) + cost;
        if (now > incomingLimit) {
            queued.fetch_sub(cost);
            ++dropped;
            return false;
        }
        for (std::size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);)
            ;
        return true;
    }
    void taken(std::size_t cost) { queued.fetch_sub(cost); }
};

namespace {

// How long a farewell waits for the device's bye-ack before the connection closes anyway.
constexpr double farewellWait = 1.0;
// After the device's bye the session ends at once, but its bye-ack must leave first: the close
// waits for "frames" to drain, checking this often, at most this long. Drained means the SCTP
// stack took the message; it still has to pass DTLS and reach the socket, which takes well under
// `byeAckFlight`.
constexpr double drainStep = 0.01;
constexpr double byeAckDrainLimit = 0.5;
constexpr double byeAckFlight = 0.1;
// A session signaled over the local network starts its picture here rather than at the
// controller's minimum, which would look soft for the first seconds.
constexpr std::int64_t directStartBitrate = 8'000'000;
// The statistics loop's period: the direct-pairs line speaks of the time in these steps.
constexpr int routeReportSeconds = 3;
// webrtcbin's ICE connection states in which a route is in use.
constexpr int iceConnected = 2;
constexpr int iceCompleted = 3;
// What the send path may queue before the network takes it; past it new access units are
// dropped instead of growing memory without bound while the route stalls.
constexpr guint64 videoQueueBytes = 8 * 1024 * 1024;
// "clipboard" calls back when its send buffer drains below this mark. Below the level where image
// chunks stop being cut, so every stall of an image ends in a crossing; webrtcbin reports no other
// change of the buffered amount.
constexpr guint64 imageBufferLowMark = 131'072;
// Client screens outside this many points on a side are nonsense.
constexpr double screenSideMin = 1;
constexpr double screenSideMax = 100'000;

// What the retransmitter keeps to send again. A device asks for a lost packet a round trip after
// it went out, and a route that loses packets is often a slow one: a second covers that with room
// to spare. The packet cap only bounds memory: a second at the top bit rate (16 Mbit/s) is some
// 1,500 packets.
constexpr guint rtxHistoryMillis = 1000;
constexpr guint rtxHistoryPackets = 4096;

// The payload types of the offer: H.265 on 96, H.264 variants from 97 on.
constexpr int h265PayloadType = 96;
constexpr int firstH264PayloadType = 97;

// The codecs in one m-line, in the factory's order (H.265 first while it is offered): a device
// without H.265 (a browser) then answers H.264.
GstCaps* offeredVideoCaps(const std::vector<VideoCodecInfo>& codecs) {
    GstCaps* caps = gst_caps_new_empty();
    int nextH264 = firstH264PayloadType;
    for (const auto& codec : codecs) {
        const int payload = codec.name == "H265" ? h265PayloadType : nextH264++;
        GstStructure* structure =
            gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                              G_TYPE_STRING, codec.name.c_str(), "payload", G_TYPE_INT, payload,
                              "clock-rate", G_TYPE_INT, 90000, nullptr);
        for (const auto& [key, value] : codec.parameters)
            gst_structure_set(structure, key.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
        gst_caps_append_structure(caps, structure);
    }
    return caps;
}

// The send-only "video0" transceiver, offering `codecs` in one m-line. It asks for retransmission:
// the offer then carries generic NACK feedback and an RTX payload type for each codec, so a
// device that lost a packet asks for that packet again instead of waiting to ask for a key frame.
GstWebRTCRTPTransceiver* addVideoTransceiver(GstElement* webrtc,
                                             const std::vector<VideoCodecInfo>& codecs) {
    GstCaps* caps = offeredVideoCaps(codecs);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                          caps, &transceiver);
    gst_caps_unref(caps);
    if (transceiver != nullptr)
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
    return transceiver;
}

// Without an encoder factory: both codecs, as the factory lists them when H.265 is on.
std::vector<VideoCodecInfo> defaultVideoCodecs() {
    std::vector<VideoCodecInfo> codecs{VideoCodecs::h265Info()};
    const auto h264 = H264Codecs::supportedCodecs();
    codecs.insert(codecs.end(), h264.begin(), h264.end());
    return codecs;
}

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

std::string stringProperty(gpointer object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

// The data channel states as the rest of the host numbers them: 0 connecting, 1 open,
// 2 closing, 3 closed (GStreamer counts from 1).
int channelState(gpointer channel) {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &state, nullptr);
    return std::max(static_cast<int>(state) - 1, 0);
}

constexpr int stateOpen = 1;
constexpr int stateClosed = 3;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The mid of each m-line of an SDP text, by index.
std::vector<std::optional<std::string>> midsOf(std::string_view sdp) {
    std::vector<std::optional<std::string>> mids;
    std::size_t at = 0;
    while (at < sdp.size()) {
        auto end = sdp.find('\n', at);
        if (end == std::string_view::npos)
            end = sdp.size();
        std::string_view line = sdp.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (startsWith(line, "m="))
            mids.emplace_back();
        else if (startsWith(line, "a=mid:") && !mids.empty())
            mids.back() = std::string(line.substr(6));
    }
    return mids;
}

std::exception_ptr peerError(const std::string& text) {
    return std::make_exception_ptr(PeerError(text));
}

const std::string closedText = "the peer connection is closed";

// What a webrtcbin callback needs to reach the peer: the scheduler to hop with, the peer, held
// weakly so a late callback of a finished session does nothing, and the peer's incoming count.
struct Hop {
    Hop(Scheduler* scheduler, std::weak_ptr<WebRtcHostPeer> peer,
        std::shared_ptr<WebRtcHostPeer::Incoming> incoming)
        : scheduler(scheduler), peer(std::move(peer)), incoming(std::move(incoming)) {}
    Hop(const Hop&) = default;
    // Handlers free their hop through this base.
    virtual ~Hop() = default;

    Scheduler* scheduler;
    std::weak_ptr<WebRtcHostPeer> peer;
    std::shared_ptr<WebRtcHostPeer::Incoming> incoming;

    // Runs `work` on the main thread while the peer still exists, holding it for the work's
    // length (a callback may drop the server's reference). Any thread.
    template <class Work> void toMain(Work work) const {
        scheduler->post([peer = peer, work = std::move(work)]() mutable {
            if (const auto self = peer.lock())
                work(*self);
        });
    }
};

using Reply = PromiseReply;

} // namespace

// The pipeline and what must be undone with it: our signal handlers on its objects and the
// promises still waiting. Closing it (once) disconnects the handlers, interrupts the promises and
// stops the pipeline, which ends the data channels and the route. Main thread, except `connect`.
struct WebRtcHostPeer::Connection {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr; // owned by the pipeline
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // The track's send branch and webrtcbin's pad it feeds; both held once the answer is applied.
    GstElement* videoBranch = nullptr;
    GstPad* videoSink = nullptr;
    bool closed = false;

    // Also called on webrtcbin's thread when the device opens a channel, which may race with
    // `close`: a closed connection takes no new handlers.
    void connect(gpointer instance, const char* signal, GCallback callback, Hop* data) {
        const std::lock_guard lock(mutex);
        if (disconnected) {
            delete data;
            return;
        }
        const gulong id =
            g_signal_connect_data(instance, signal, callback, data, &freeData, GConnectFlags{});
        handlers.emplace_back(G_OBJECT(g_object_ref(instance)), id);
    }

    // Our handlers on a channel: its state and its messages.
    void watch(const std::shared_ptr<Channel>& channel, const Hop& hop);

    // webrtcbin's retransmitter, once it made one (the answer agreed to RTX). Any thread.
    void keepRetransmitter(GstElement* element) {
        const std::lock_guard lock(mutex);
        if (retransmitter == nullptr)
            retransmitter = GST_ELEMENT(gst_object_ref(element));
    }
    // The packets it sent again; none while there is none. Any thread.
    std::optional<std::int64_t> resent() {
        GstElement* element = nullptr;
        {
            const std::lock_guard lock(mutex);
            if (retransmitter == nullptr)
                return std::nullopt;
            element = GST_ELEMENT(gst_object_ref(retransmitter));
        }
        guint count = 0;
        g_object_get(element, "num-rtx-packets", &count, nullptr);
        gst_object_unref(element);
        return std::int64_t{count};
    }

    // Packets of any kind that came from the device on the route, counted as libnice hands them
    // to webrtcbin. Any thread.
    std::shared_ptr<std::atomic<std::uint64_t>> arrived =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    void addPending(GstPromise* promise) { pending.push_back(promise); }
    void removePending(GstPromise* promise) {
        const auto found = std::find(pending.begin(), pending.end(), promise);
        if (found == pending.end())
            return;
        pending.erase(found);
        gst_promise_unref(promise);
    }

    void close() {
        if (closed)
            return;
        closed = true;
        // An interrupted promise still answers, so no completion is left waiting.
        for (GstPromise* promise : std::exchange(pending, {})) {
            gst_promise_interrupt(promise);
            gst_promise_unref(promise);
        }
        std::vector<std::pair<GObject*, gulong>> ours;
        {
            const std::lock_guard lock(mutex);
            disconnected = true;
            ours = std::exchange(handlers, {});
        }
        for (const auto& [instance, id] : ours) {
            g_signal_handler_disconnect(instance, id);
            g_object_unref(instance);
        }
        if (pipeline != nullptr)
            gst_element_set_state(pipeline, GST_STATE_NULL);
    }

    ~Connection() {
        close();
        if (videoBranch != nullptr)
            gst_object_unref(videoBranch);
        if (videoSink != nullptr)
            gst_object_unref(videoSink);
        if (transceiver != nullptr)
            gst_object_unref(transceiver);
        if (retransmitter != nullptr)
            gst_object_unref(retransmitter);
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
    }

private:
    static void freeData(gpointer data, GClosure*) { delete static_cast<Hop*>(data); }

    std::mutex mutex;
    bool disconnected = false;
    std::vector<std::pair<GObject*, gulong>> handlers;
    std::vector<GstPromise*> pending;
    GstElement* retransmitter = nullptr;
};

// One data channel. Any thread: GStreamer's channel guards itself.
class WebRtcHostPeer::Channel final : public PeerDataChannel {
public:
    // Takes a reference of its own.
    explicit Channel(GstWebRTCDataChannel* channel)
        : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))),
          label_(stringProperty(channel, "label")) {}
    ~Channel() override { gst_object_unref(channel_); }

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    const std::string& label() const { return label_; }
    GstWebRTCDataChannel* object() const { return channel_; }
    int state() const { return channelState(channel_); }

    bool isOpen() const override { return state() == stateOpen; }

    std::uint64_t bufferedAmount() const override {
        guint64 amount = 0;
        g_object_get(channel_, "buffered-amount", &amount, nullptr);
        return amount;
    }

    bool send(const Bytes& bytes, bool binary) override { return send(ByteView(bytes), binary); }

    bool send(ByteView bytes, bool binary) {
        GError* error = nullptr;
        gboolean sent = FALSE;
        if (binary) {
            GBytes* data = g_bytes_new(bytes.data(), bytes.size());
            sent = gst_webrtc_data_channel_send_data_full(channel_, data, &error);
            g_bytes_unref(data);
        } else {
            const std::string text(bytes.begin(), bytes.end());
            sent = gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), &error);
        }
        if (error != nullptr)
            g_error_free(error);
        return sent == TRUE;
    }

private:
    GstWebRTCDataChannel* channel_;
    const std::string label_;
};

// The "video0" track's input: the appsrc of the send path once the answer chose its codec. Any
// thread; the capture queue pushes while the main thread attaches and detaches.
class WebRtcHostPeer::VideoInput final : public PeerVideoInput {
public:
    ~VideoInput() override { detach(); }

    std::optional<VideoCodec> codec() const override {
        const std::lock_guard lock(mutex_);
        return codec_;
    }

    bool pushAccessUnit(const Bytes& accessUnit) override {
        if (accessUnit.empty())
            return false;
        GstElement* source = nullptr;
        {
            const std::lock_guard lock(mutex_);
            if (appsrc_ == nullptr)
                return false;
            source = GST_ELEMENT(gst_object_ref(appsrc_));
        }
        GstBuffer* buffer = gst_buffer_new_memdup(accessUnit.data(), accessUnit.size());
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
        gst_object_unref(source);
        return flow == GST_FLOW_OK;
    }

    void setKeyFrameRequest(std::function<void()> request) override {
        const std::lock_guard lock(mutex_);
        request_ = std::move(request);
    }

    void fallBack() override {
        std::function<void()> move;
        {
            const std::lock_guard lock(mutex_);
            if (codec_ != VideoCodec::h265)
                return;
            codec_.reset();
            if (appsrc_ != nullptr)
                gst_object_unref(appsrc_);
            appsrc_ = nullptr;
            move = onFallBack_;
        }
        if (move)
            move();
    }

    // How `fallBack` reaches the peer: a hop to the main thread. Set once, at the peer's making.
    void setFallBack(std::function<void()> move) {
        const std::lock_guard lock(mutex_);
        onFallBack_ = std::move(move);
    }

    void keyFrameWanted() const {
        std::function<void()> request;
        {
            const std::lock_guard lock(mutex_);
            request = request_;
        }
        if (request)
            request();
    }

    // Takes the reference to `appsrc`.
    void attach(GstElement* appsrc, VideoCodec codec) {
        const std::lock_guard lock(mutex_);
        if (appsrc_ != nullptr)
            gst_object_unref(appsrc_);
        appsrc_ = appsrc;
        codec_ = codec;
    }

    void detach() {
        const std::lock_guard lock(mutex_);
        if (appsrc_ != nullptr)
            gst_object_unref(appsrc_);
        appsrc_ = nullptr;
    }

private:
    mutable std::mutex mutex_;
    GstElement* appsrc_ = nullptr;
    std::optional<VideoCodec> codec_;
    std::function<void()> request_;
    std::function<void()> onFallBack_;
};

// webrtcbin's and the channels' callbacks. Each runs on a GStreamer or libnice thread, reads what
// it was handed, and hops to the main thread with it.
struct WebRtcHostPeer::Callbacks {
    struct ChannelHop : Hop {
        ChannelHop(const Hop& hop, std::weak_ptr<Channel> channel)
            : Hop(hop), channel(std::move(channel)) {}
        std::weak_ptr<Channel> channel;
    };

    // A promise's answer comes on webrtcbin's thread; `then` runs on the main thread with the
    // peer, or with none when the peer is gone.
    static GstPromise* promise(WebRtcHostPeer& peer,
                               std::function<void(WebRtcHostPeer*, const Reply&)> then) {
        GstPromise* promise = mainThreadPromise(
            peer.scheduler_, [weak = peer.weak_from_this(),
                              then = std::move(then)](GstPromise* answered, const Reply& reply) {
                const auto self = weak.lock();
                if (self != nullptr)
                    self->connection_->removePending(answered);
                then(self.get(), reply);
            });
        // The connection keeps this reference until the answer is taken, or interrupts it.
        peer.connection_->addPending(promise);
        return promise;
    }

    struct StatsHop {
        Scheduler* scheduler = nullptr;
        std::weak_ptr<WebRtcHostPeer> peer;
        WebRtcStats::Own own;
        std::function<void(HostPeer&, const StatsTable&)> done;
    };

    // The statistics report, on webrtcbin's thread: the table and the lines are made there, so
    // the main thread only keeps the books.
    static void statistics(GstPromise* promise, gpointer data) {
        const auto* hop = static_cast<StatsHop*>(data);
        // Held by the posted work, and dropped with it even when it never runs (a scheduler
        // that goes with work still queued).
        std::shared_ptr<GstPromise> held(gst_promise_ref(promise), &gst_promise_unref);
        auto self = hop->peer.lock();
        if (self != nullptr && gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
            try {
                hop->done(*self, WebRtcStats::read(gst_promise_get_reply(promise), hop->own));
            } catch (const std::exception& error) {
                Log::line(std::string("host: a statistics report failed: ") + error.what());
            }
        }
        // The last reference to the peer is never dropped here, on webrtcbin's thread.
        hop->scheduler->post([self = std::move(self), held = std::move(held)] {
            if (self != nullptr)
                self->connection_->removePending(held.get());
        });
    }

    // The ICE agent changed the pair it sends on: the two candidates' types come from their SDP
    // lines, read here on libnice's thread.
    struct PairHop : Hop {
        PairHop(const Hop& hop, NiceAgent* agent, guint stream)
            : Hop(hop), agent(NICE_AGENT(g_object_ref(agent))), stream(stream) {}
        ~PairHop() override { g_object_unref(agent); }
        PairHop(const PairHop&) = delete;
        PairHop& operator=(const PairHop&) = delete;
        NiceAgent* agent;
        guint stream;
    };

    static void onSelectedPair(GObject*, gpointer data) {
        const auto* hop = static_cast<PairHop*>(data);
        NiceCandidate* local = nullptr;
        NiceCandidate* remote = nullptr;
        if (!nice_agent_get_selected_pair(hop->agent, hop->stream, NICE_COMPONENT_TYPE_RTP, &local,
                                          &remote))
            return;
        const auto typeOf = [hop](NiceCandidate* candidate) {
            gchar* line = nice_agent_generate_local_candidate_sdp(hop->agent, candidate);
            const std::string type = IceLog::candidateType(line != nullptr ? line : "");
            g_free(line);
            return type;
        };
        hop->toMain([local = typeOf(local), remote = typeOf(remote)](WebRtcHostPeer& peer) {
            peer.applyRouteKinds(local, remote);
        });
    }

    static void onIceCandidate(GstElement*, guint mLineIndex, gchar* line, gpointer data) {
        static_cast<Hop*>(data)->toMain(
            [mLineIndex, line = std::string(line != nullptr ? line : "")](WebRtcHostPeer& peer) {
                peer.localCandidate(mLineIndex, line);
            });
    }

    static void onGatheringState(GObject* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
        if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
            return;
        static_cast<Hop*>(data)->toMain([](WebRtcHostPeer& peer) { peer.gatheringComplete(); });
    }

    // The device's SCTP association ended (its ABORT or shutdown, as a browser's close sends).
    static void onSctpState(GObject* transport, GParamSpec*, gpointer data) {
        GstWebRTCSCTPTransportState state = GST_WEBRTC_SCTP_TRANSPORT_STATE_NEW;
        g_object_get(transport, "state", &state, nullptr);
        if (state != GST_WEBRTC_SCTP_TRANSPORT_STATE_CLOSED)
            return;
        static_cast<Hop*>(data)->toMain(
            [](WebRtcHostPeer& peer) { peer.remoteClosed("its SCTP association ended"); });
    }

    // The device's DTLS close_notify, or a DTLS failure: nothing more can come on this route.
    static void onDtlsState(GObject* transport, GParamSpec*, gpointer data) {
        GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
        g_object_get(transport, "state", &state, nullptr);
        if (state != GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED &&
            state != GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED)
            return;
        static_cast<Hop*>(data)->toMain(
            [failed = state == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED](WebRtcHostPeer& peer) {
                peer.remoteClosed(failed ? "its DTLS failed" : "its DTLS closed");
            });
    }

    static void onConnectionState(GObject* webrtc, GParamSpec*, gpointer data) {
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "ice-connection-state", &state, nullptr);
        Log::line("host: ICE " + IceLog::stateName(static_cast<int>(state)));
        static_cast<Hop*>(data)->toMain([state = static_cast<int>(state)](WebRtcHostPeer& peer) {
            peer.iceStateChanged(state);
        });
    }

    // A channel the device opened. Its handlers go on at once so no message slips by; the peer
    // takes it as its session channel on the main thread. Nothing here holds the peer: its last
    // reference must never be dropped on webrtcbin's thread.
    struct ConnectionHop : Hop {
        ConnectionHop(const Hop& hop, Connection* connection) : Hop(hop), connection(connection) {}
        // Outlives every callback: closing it stops webrtcbin's threads before it goes.
        Connection* connection;
    };

    static void onDataChannel(GstElement*, GstWebRTCDataChannel* object, gpointer data) {
        const auto* hop = static_cast<ConnectionHop*>(data);
        auto channel = std::make_shared<Channel>(object);
        // The main thread hears of the channel before any of its messages.
        hop->toMain([channel](WebRtcHostPeer& peer) { peer.deviceOpened(channel); });
        hop->connection->watch(channel, *hop);
    }

    static void onChannelState(GObject* object, GParamSpec*, gpointer data) {
        const auto* hop = static_cast<ChannelHop*>(data);
        const std::string label = stringProperty(object, "label");
        const int state = channelState(object);
        if (label == "sound") {
            Log::line("host: sound channel state " + std::to_string(state));
            return;
        }
        if (label == "motion" || label == "clipboard")
            return;
        hop->toMain([channel = hop->channel, state](WebRtcHostPeer& peer) {
            if (const auto open = channel.lock())
                peer.channelStateChanged(open, state);
        });
    }

    static void onBufferedAmountLow(GstWebRTCDataChannel*, gpointer data) {
        static_cast<Hop*>(data)->toMain([](WebRtcHostPeer& peer) { peer.drainImages(); });
    }

    // The text may be a device's password. GLib hands each handler a copy of its own, freed
    // unwiped once the handlers ran: that copy is wiped here, the only handler, once it is taken
    // into secret memory. (The data channel's own copy, and the decrypted packets it came in,
    // are GStreamer's, beyond reach.)
    static void onMessageString(GstWebRTCDataChannel* object, gchar* text, gpointer data) {
        const std::string_view view = text != nullptr ? text : "";
        DataBuffer buffer{SecretBytes(view.begin(), view.end()), false};
        if (text != nullptr)
            explicit_bzero(text, view.size());
        deliver(*static_cast<ChannelHop*>(data), object, std::move(buffer));
    }

    static void onMessageData(GstWebRTCDataChannel* object, GBytes* bytes, gpointer data) {
        DataBuffer buffer{{}, true};
        if (bytes != nullptr) {
            gsize size = 0;
            const auto* start = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
            buffer.data.assign(start, start + size);
        }
        deliver(*static_cast<ChannelHop*>(data), object, std::move(buffer));
    }

    // Hands one message to the main thread while the peer's messages waiting there stay under
    // their limit; past it the message is dropped, and the first drop since the last report asks
    // the main thread for one.
    static void deliver(const ChannelHop& hop, GstWebRTCDataChannel* object, DataBuffer buffer) {
        const std::size_t cost = buffer.data.size() + WebRtcHostPeer::Incoming::perMessage;
        if (!hop.incoming->admit(cost)) {
            if (hop.incoming->unreported++ == 0)
                hop.toMain([](WebRtcHostPeer& peer) { peer.reportDrops(); });
            return;
        }
        hop.scheduler->post([peer = hop.peer, channel = hop.channel, incoming = hop.incoming, cost,
                             label = stringProperty(object, "label"),
                             buffer = std::move(buffer)]() mutable {
            incoming->taken(cost);
            const auto self = peer.lock();
            if (self != nullptr)
                self->received(channel.lock(), label, std::move(buffer));
        });
    }

    // Elements webrtcbin makes inside itself as the session takes shape: the retransmitter gets
    // its history, what libnice receives is counted, and what the SCTP receiver hands up in pieces
    // is put back together into the messages the device sent. A bin may come with them already
    // inside.
    static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
        const auto& hop = *static_cast<ConnectionHop*>(data);
        fitElement(hop, element);
        if (!GST_IS_BIN(element))
            return;
        GstIterator* inside = gst_bin_iterate_recurse(GST_BIN(element));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(inside, &item) == GST_ITERATOR_OK) {
            fitElement(hop, GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(inside);
    }

    // Whether `element` was seen before; marked so a bin seen twice (added, then inside a bin
    // added later) is fitted once.
    static bool seenBefore(GstElement* element) {
        static const GQuark seen = g_quark_from_static_string("orvanta-fitted");
        if (g_object_get_qdata(G_OBJECT(element), seen) != nullptr)
            return true;
        g_object_set_qdata(G_OBJECT(element), seen, GINT_TO_POINTER(1));
        return false;
    }

    // A long message from the device counts as hearing from it while its pieces come, though it
    // is handed on only whole: a slow route may take longer to bring it than a silent device is
    // given.
    static SctpMessageJoiner::Hooks joinerHooks(const Hop& hop) {
        SctpMessageJoiner::Hooks hooks;
        hooks.dropped = [hop](std::size_t size) {
            hop.toMain([size](WebRtcHostPeer& peer) {
                peer.dropLine(
                    "host: dropped a data-channel message (" +
                    WireLimits::logSafe(
                        OrvantaError::messageTooLarge(static_cast<std::int64_t>(size)).textForm()) +
                    ")");
            });
        };
        hooks.pieceKept = [hop] {
            hop.toMain([](WebRtcHostPeer& peer) {
                if (peer.onAlive)
                    peer.onAlive();
            });
        };
        return hooks;
    }

    static void fitElement(const ConnectionHop& hop, GstElement* element) {
        Connection& connection = *hop.connection;
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory == nullptr)
            return;
        const std::string_view name = GST_OBJECT_NAME(factory);
        if (name == "rtprtxsend") {
            g_object_set(element, "max-size-time", rtxHistoryMillis, "max-size-packets",
                         rtxHistoryPackets, nullptr);
            connection.keepRetransmitter(element);
            return;
        }
        if (name == "sctpdec" && !seenBefore(element)) {
            SctpMessageJoiner::watch(element, WireLimits::channelMessage, joinerHooks(hop));
            return;
        }
        if (name != "nicesrc" || seenBefore(element))
            return;
        GstPad* pad = gst_element_get_static_pad(element, "src");
        if (pad == nullptr)
            return;
        gst_pad_add_probe(
            pad,
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                         GST_PAD_PROBE_TYPE_BUFFER_LIST),
            &onArrived, new std::shared_ptr<std::atomic<std::uint64_t>>(connection.arrived),
            [](gpointer data) {
                delete static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
            });
        gst_object_unref(pad);
    }

    static GstPadProbeReturn onArrived(GstPad*, GstPadProbeInfo* info, gpointer data) {
        const auto& arrived = *static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
        if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0)
            *arrived += gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        else
            ++*arrived;
        return GST_PAD_PROBE_OK;
    }

    // The device lost video and asks for a key frame: webrtcbin turns its request into an
    // upstream force-key-unit event that reaches the appsrc.
    static GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event != nullptr && gst_video_event_is_force_key_unit(event)) {
            if (const auto input = static_cast<std::weak_ptr<VideoInput>*>(data)->lock())
                input->keyFrameWanted();
        }
        return GST_PAD_PROBE_OK;
    }
};

WebRtcHostPeer::WebRtcHostPeer(PrivateTag, Scheduler& scheduler, bool direct)
    : scheduler_(scheduler), direct_(direct), connection_(std::make_shared<Connection>()),
      video_(std::make_shared<VideoInput>()), incoming_(std::make_shared<Incoming>()) {}

WebRtcHostPeer::~WebRtcHostPeer() {
    if (sendPath_ != nullptr)
        sendPath_->stop();
    video_->detach();
}

bool WebRtcHostPeer::warmUp() {
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return false;
    // The send path is made when the answer comes; its elements load now.
    for (const char* name :
         {"appsrc", "h265parse", "h264parse", "rtph265pay", "rtph264pay", "capsfilter"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory == nullptr)
            continue;
        if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)))
            gst_object_unref(loaded);
        gst_object_unref(factory);
    }

    GstElement* pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (webrtc == nullptr) {
        gst_object_unref(pipeline);
        return false;
    }
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GstWebRTCRTPTransceiver* transceiver = addVideoTransceiver(webrtc, defaultVideoCodecs());
    if (transceiver != nullptr)
        gst_object_unref(transceiver);

    bool offered = false;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc, "create-data-channel", "frames", nullptr, &channel);
        if (channel != nullptr)
            gst_object_unref(channel);
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
        offered = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        gst_promise_unref(promise);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return offered;
}

std::shared_ptr<WebRtcHostPeer>
WebRtcHostPeer::make(Scheduler& scheduler, const std::vector<Rendezvous::IceServer>& iceServers,
                     bool direct, const Options& options) {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto unavailable = [] {
        return OrvantaError(OrvantaError::Case::peerConnectionUnavailable);
    };
    if (!gst_init_check(nullptr, nullptr, nullptr))
        throw unavailable();

    auto peer = std::make_shared<WebRtcHostPeer>(PrivateTag{}, scheduler, direct);
    peer->clock_ = options.clock != nullptr ? options.clock : Clock::live();
    Connection& connection = *peer->connection_;
    connection.pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
    connection.webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (connection.webrtc == nullptr)
        throw unavailable();
    gst_bin_add(GST_BIN(connection.pipeline), connection.webrtc);
    g_object_set(connection.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

    const auto servers = IceServerUrls::forWebrtcbin(iceServers);
    if (servers.stun)
        g_object_set(connection.webrtc, "stun-server", servers.stun->c_str(), nullptr);
    for (const auto& turn : servers.turn) {
        gboolean added = FALSE;
        g_signal_emit_by_name(connection.webrtc, "add-turn-server", turn.c_str(), &added);
    }

    GstObject* ice = nullptr;
    g_object_get(connection.webrtc, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    if (ice != nullptr && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr)
        g_object_get(ice, "agent", &agent, nullptr);
    if (ice != nullptr && options.ports)
        g_object_set(ice, "min-rtp-port", guint(options.ports->first), "max-rtp-port",
                     guint(options.ports->last), nullptr);
    if (agent != nullptr) {
        // The WebRTC stacks devices use open no router ports; neither do we.
        g_object_set(agent, "upnp", FALSE, nullptr);
        for (const auto& text : options.localAddresses) {
            NiceAddress address;
            nice_address_init(&address);
            if (nice_address_set_from_string(&address, text.c_str()))
                nice_agent_add_local_address(agent, &address);
        }
        g_object_unref(agent);
    }
    if (ice != nullptr)
        gst_object_unref(ice);

    const Hop hop{&scheduler, peer->weak_from_this(), peer->incoming_};
    connection.connect(connection.webrtc, "on-ice-candidate",
                       G_CALLBACK(&Callbacks::onIceCandidate), new Hop(hop));
    connection.connect(connection.webrtc, "notify::ice-gathering-state",
                       G_CALLBACK(&Callbacks::onGatheringState), new Hop(hop));
    connection.connect(connection.webrtc, "notify::ice-connection-state",
                       G_CALLBACK(&Callbacks::onConnectionState), new Hop(hop));
    connection.connect(connection.webrtc, "on-data-channel", G_CALLBACK(&Callbacks::onDataChannel),
                       new Callbacks::ConnectionHop(hop, &connection));
    connection.connect(connection.pipeline, "deep-element-added",
                       G_CALLBACK(&Callbacks::onElementAdded),
                       new Callbacks::ConnectionHop(hop, &connection));

    // The track exists before any frame does: a send-only transceiver whose preferences hold
    // both codecs. A sink pad requested now, or a payloader linked before the offer, would cut
    // the offer down to one codec.
    connection.transceiver = addVideoTransceiver(
        connection.webrtc,
        options.encoders != nullptr ? options.encoders->supportedCodecs() : defaultVideoCodecs());
    if (connection.transceiver == nullptr)
        throw unavailable();

    peer->video_->setFallBack(
        [hop] { hop.toMain([](WebRtcHostPeer& self) { self.fallBackToH264(); }); });
    if (options.encoders != nullptr)
        peer->sendPath_ = std::make_shared<VideoSendPath>(options.encoders, peer->video_);

    if (gst_element_set_state(connection.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw unavailable();
    const auto limits = VideoBudget::Limits::direct;
    peer->setBitrateLimits(limits.maxBitrate, limits.minBitrate,
                           direct ? std::optional(directStartBitrate) : std::nullopt);
    return peer;
}

std::shared_ptr<WebRtcHostPeer::Channel> WebRtcHostPeer::openChannel(const char* label,
                                                                     bool ordered) {
    GstStructure* options =
        ordered ? gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr)
                : gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits",
                                    G_TYPE_INT, 0, nullptr);
    GstWebRTCDataChannel* object = nullptr;
    g_signal_emit_by_name(connection_->webrtc, "create-data-channel", label, options, &object);
    gst_structure_free(options);
    if (object == nullptr)
        return nullptr;
    auto channel = std::make_shared<Channel>(object);
    gst_object_unref(object);
    connection_->watch(channel, Hop{&scheduler_, weak_from_this(), incoming_});
    return channel;
}

void WebRtcHostPeer::Connection::watch(const std::shared_ptr<Channel>& channel, const Hop& hop) {
    connect(channel->object(), "notify::ready-state", G_CALLBACK(&Callbacks::onChannelState),
            new Callbacks::ChannelHop(hop, channel));
    connect(channel->object(), "on-message-string", G_CALLBACK(&Callbacks::onMessageString),
            new Callbacks::ChannelHop(hop, channel));
    connect(channel->object(), "on-message-data", G_CALLBACK(&Callbacks::onMessageData),
            new Callbacks::ChannelHop(hop, channel));
}

void WebRtcHostPeer::createOfferWithDataChannel(OfferCompletion done) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (connection_->closed) {
        done(std::nullopt, peerError(closedText));
        return;
    }
    dataChannel_ = openChannel("frames", true);
    if (dataChannel_ == nullptr) {
        done(std::nullopt, std::make_exception_ptr(OrvantaError::dataChannelUnavailable("frames")));
        return;
    }
    motionChannel_ = openChannel("motion", false);
    soundChannel_ = openChannel("sound", false);
    Log::line(std::string("host: sound channel ") +
              (soundChannel_ != nullptr ? "offered" : "unavailable"));
    clipboardChannel_ = openChannel("clipboard", true);
    if (clipboardChannel_ != nullptr) {
        g_object_set(clipboardChannel_->object(), "buffered-amount-low-threshold",
                     imageBufferLowMark, nullptr);
        connection_->connect(clipboardChannel_->object(), "on-buffered-amount-low",
                             G_CALLBACK(&Callbacks::onBufferedAmountLow),
                             new Hop(&scheduler_, weak_from_this(), incoming_));
    }

    GstPromise* created =
        Callbacks::promise(*this, [done](WebRtcHostPeer* peer, const Reply& reply) {
            if (peer == nullptr) {
                done(std::nullopt, peerError(closedText));
                return;
            }
            if (reply.failed()) {
                done(std::nullopt, peerError(*reply.error));
                return;
            }
            GstWebRTCSessionDescription* offer = nullptr;
            if (reply.structure != nullptr)
                gst_structure_get(reply.structure.get(), "offer",
                                  GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
            if (offer == nullptr) {
                done(std::nullopt, peerError("host error 1: webrtcbin made no offer"));
                return;
            }
            MessageSizeOffer::advertise(offer->sdp);
            gchar* text = gst_sdp_message_as_text(offer->sdp);
            std::string sdp = text;
            g_free(text);
            // Before the local description is set: candidates come as soon as it is, and each needs
            // its m-line's mid.
            peer->offerSdp_ = sdp;
            peer->offerMids_ = midsOf(sdp);
            GstPromise* set =
                Callbacks::promise(*peer, [done, sdp](WebRtcHostPeer* self, const Reply& setReply) {
                    if (self == nullptr)
                        return done(std::nullopt, peerError(closedText));
                    if (setReply.failed())
                        return done(std::nullopt, peerError(*setReply.error));
                    done(sdp, nullptr);
                });
            g_signal_emit_by_name(peer->connection_->webrtc, "set-local-description", offer, set);
            gst_webrtc_session_description_free(offer);
        });
    g_signal_emit_by_name(connection_->webrtc, "create-offer", nullptr, created);
}

void WebRtcHostPeer::accept(const std::string& answerSDP, Completion done) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (connection_->closed)
        return done(peerError(closedText));
    if (!offerSdp_)
        return done(peerError("there is no offer to answer"));
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(answerSDP.c_str(), &sdp) != GST_SDP_OK) {
        if (sdp != nullptr)
            gst_sdp_message_free(sdp);
        return done(peerError("the answer is not SDP"));
    }
    // The inspection reads the answer as GStreamer parsed it, which is what webrtcbin acts on: its
    // parser forgives what ours would read differently (indented lines, for one).
    AnswerInspection chosen;
    try {
        gchar* parsed = gst_sdp_message_as_text(sdp);
        const std::string text = parsed != nullptr ? parsed : "";
        g_free(parsed);
        chosen = AnswerCheck::inspect(*offerSdp_, text);
    } catch (const PeerError&) {
        gst_sdp_message_free(sdp);
        return done(std::current_exception());
    }
    GstWebRTCSessionDescription* answer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    GstPromise* set =
        Callbacks::promise(*this, [chosen, done](WebRtcHostPeer* peer, const Reply& reply) {
            if (peer == nullptr)
                return done(peerError(closedText));
            if (reply.failed())
                return done(peerError(*reply.error));
            peer->finishAccept(chosen, done);
        });
    g_signal_emit_by_name(connection_->webrtc, "set-remote-description", answer, set);
    gst_webrtc_session_description_free(answer);
}

void WebRtcHostPeer::finishAccept(const AnswerInspection& chosen, const Completion& done) {
    answered_ = chosen;
    try {
        linkVideo(chosen.codec, chosen.payloadType);
    } catch (const PeerError&) {
        return done(std::current_exception());
    }
    watchSelectedPair();
    watchTransports();
    for (const auto& candidate : earlyCandidates_.takeHeld())
        addToConnection(candidate);
    done(nullptr);
}

void WebRtcHostPeer::linkVideo(VideoCodec codec, int payloadType, const std::string& continuing) {
    Connection& connection = *connection_;
    const std::string name = encodingName(codec);
    const std::string payload = std::to_string(payloadType);
    if (codec == VideoCodec::h264) {
        // The offer's profile-level-id would not intersect with the profile our encoder writes,
        // and the stream would stop "not-negotiated".
        GstCaps* caps = gst_caps_from_string(("application/x-rtp,media=video,encoding-name=H264,"
                                              "clock-rate=90000,packetization-mode=(string)1,"
                                              "payload=" +
                                              payload)
                                                 .c_str());
        g_object_set(connection.transceiver, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
    }
    const std::string format = codec == VideoCodec::h265 ? "h265" : "h264";
    // Our encoders put the parameter sets in front of every key frame themselves. The payloader
    // must not repeat them: it would put them before each of a key frame's slices (x264 cuts one
    // picture per thread), and a decoder takes parameter sets after a slice as the start of the
    // next picture, so the key frame would arrive cut into pieces and every picture after it
    // would decode from a broken reference.
    const std::string payloader = codec == VideoCodec::h265
                                      ? "rtph265pay config-interval=0"
                                      : "rtph264pay aggregate-mode=zero-latency config-interval=0";
    const std::string description =
        "appsrc name=source is-live=true format=time do-timestamp=true leaky-type=upstream "
        "max-bytes=" +
        std::to_string(videoQueueBytes) + " caps=video/x-" + format +
        ",stream-format=byte-stream,alignment=au ! " + format + "parse ! " + payloader +
        " name=payloader pt=" + payload + continuing +
        " ! capsfilter caps=application/x-rtp,media=video,encoding-name=" + name +
        ",payload=" + payload + ",clock-rate=90000";

    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (bin == nullptr) {
        const std::string why = error != nullptr ? error->message : "unknown";
        g_clear_error(&error);
        throw PeerError("the " + name + " send path could not be made: " + why);
    }
    g_clear_error(&error);
    gst_object_ref_sink(bin);

    // webrtcbin made the track's sink pad when the answer was applied.
    if (connection.videoSink == nullptr) {
        GstIterator* pads = gst_element_iterate_sink_pads(connection.webrtc);
        GValue item = G_VALUE_INIT;
        while (connection.videoSink == nullptr &&
               gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
            auto* pad = GST_PAD(g_value_get_object(&item));
            GstWebRTCRTPTransceiver* transceiver = nullptr;
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver") != nullptr)
                g_object_get(pad, "transceiver", &transceiver, nullptr);
            if (transceiver == connection.transceiver)
                connection.videoSink = GST_PAD(gst_object_ref(pad));
            if (transceiver != nullptr)
                gst_object_unref(transceiver);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(pads);
    }
    if (connection.videoSink == nullptr) {
        gst_object_unref(bin);
        throw PeerError("webrtcbin made no pad for the video track");
    }

    gst_bin_add(GST_BIN(connection.pipeline), bin);
    GstPad* source = gst_element_get_static_pad(bin, "src");
    const GstPadLinkReturn linked = gst_pad_link(source, connection.videoSink);
    gst_object_unref(source);
    if (linked != GST_PAD_LINK_OK) {
        gst_bin_remove(GST_BIN(connection.pipeline), bin);
        gst_object_unref(bin);
        throw PeerError(std::string("the video path does not fit the track (") +
                        gst_pad_link_get_name(linked) + ")");
    }
    gst_element_sync_state_with_parent(bin);

    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "source");
    GstPad* appsrcPad = gst_element_get_static_pad(appsrc, "src");
    gst_pad_add_probe(appsrcPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &Callbacks::onUpstreamEvent,
                      new std::weak_ptr<VideoInput>(video_),
                      [](gpointer data) { delete static_cast<std::weak_ptr<VideoInput>*>(data); });
    gst_object_unref(appsrcPad);
    connection.videoBranch = bin;
    video_->attach(appsrc, codec);
}

void WebRtcHostPeer::fallBackToH264() {
    ORVANTA_ASSERT_MAIN_THREAD();
    Connection& connection = *connection_;
    if (connection.closed || fellBack_ || !answered_ || answered_->codec != VideoCodec::h265)
        return;
    fellBack_ = true;
    const auto payloadType = answered_->fallbackPayloadType;
    if (!payloadType) {
        Log::line("video: the device's answer has no H.264 to fall back on — ending the session");
        if (onVideoFailed)
            onVideoFailed();
        return;
    }

    // The device sees one stream that changes its payload type: the new payloader goes on with
    // the old one's SSRC, next sequence number and time-stamp offset (both branches stamp by the
    // pipeline's running time).
    std::string continuing;
    if (GstElement* old = std::exchange(connection.videoBranch, nullptr)) {
        GstElement* payloader = gst_bin_get_by_name(GST_BIN(old), "payloader");
        GstStructure* stats = nullptr;
        g_object_get(payloader, "stats", &stats, nullptr);
        guint ssrc = 0;
        guint seqnum = 0;
        guint offset = 0;
        if (stats != nullptr && gst_structure_get_uint(stats, "ssrc", &ssrc) &&
            gst_structure_get_uint(stats, "seqnum", &seqnum) &&
            gst_structure_get_uint(stats, "timestamp-offset", &offset))
            continuing = " ssrc=" + std::to_string(ssrc) +
                         " seqnum-offset=" + std::to_string((seqnum + 1) & 0xFFFF) +
                         " timestamp-offset=" + std::to_string(offset);
        if (stats != nullptr)
            gst_structure_free(stats);
        gst_object_unref(payloader);
        // Stopped before it is unlinked, so its streaming thread never meets an unlinked pad.
        gst_element_set_state(old, GST_STATE_NULL);
        GstPad* source = gst_element_get_static_pad(old, "src");
        gst_pad_unlink(source, connection.videoSink);
        gst_object_unref(source);
        gst_bin_remove(GST_BIN(connection.pipeline), old);
        gst_object_unref(old);
    }
    try {
        linkVideo(VideoCodec::h264, *payloadType, continuing);
    } catch (const PeerError& error) {
        Log::line(std::string("video: H.264 couldn't take over (") + error.what() +
                  ") — ending the session");
        if (onVideoFailed)
            onVideoFailed();
        return;
    }
    Log::line("video: the picture goes on in H.264 on payload type " +
              std::to_string(*payloadType) + ", without a new offer");
}

void WebRtcHostPeer::addRemoteCandidate(const IceCandidate& candidate) {
    ORVANTA_ASSERT_MAIN_THREAD();
    for (const auto& passed : earlyCandidates_.offer(candidate))
        addToConnection(passed);
}

void WebRtcHostPeer::addToConnection(const IceCandidate& candidate) {
    const auto failed = [](const std::string& why) {
        Log::line("host: adding a client ICE candidate failed: " + why);
    };
    if (connection_->closed)
        return failed(closedText);
    // webrtcbin drops a candidate it can't place without a word; say so here instead.
    if (candidate.sdpMLineIndex < 0 ||
        static_cast<std::size_t>(candidate.sdpMLineIndex) >= offerMids_.size())
        return failed("the offer has no m-line " + std::to_string(candidate.sdpMLineIndex));
    std::string_view line = candidate.sdp;
    if (startsWith(line, "a="))
        line.remove_prefix(2);
    if (!startsWith(line, "candidate:"))
        return failed("not a candidate line");
    g_signal_emit_by_name(connection_->webrtc, "add-ice-candidate",
                          static_cast<guint>(candidate.sdpMLineIndex), std::string(line).c_str());
}

void WebRtcHostPeer::localCandidate(unsigned mLineIndex, const std::string& line) {
    if (line.empty())
        return;
    gathered_.note(line);
    IceCandidate candidate{line, std::nullopt, static_cast<std::int32_t>(mLineIndex)};
    if (mLineIndex < offerMids_.size())
        candidate.sdpMid = offerMids_[mLineIndex];
    if (onSignal)
        onSignal(SignalMessage::Candidate{std::move(candidate)});
}

void WebRtcHostPeer::gatheringComplete() {
    Log::line("host: ICE gathering done — " + gathered_.description());
    if (onSignal)
        onSignal(SignalMessage::EndOfCandidates{});
}

void WebRtcHostPeer::handleRouteGap(const RouteGap::Event& event) {
    ORVANTA_ASSERT_MAIN_THREAD();
    std::visit(Overloaded{
                   [this](const RouteGap::Wait& wait) {
                       if (onGapBegan)
                           onGapBegan();
                       const double seconds = gapAllowance ? gapAllowance() : 0;
                       Log::line("host: a gap on the route — keys and buttons held are let go in " +
                                 std::to_string(static_cast<long long>(seconds)) +
                                 " s unless it's back");
                       scheduler_.after(seconds, [peer = weak_from_this(), gap = wait.gap] {
                           if (const auto self = peer.lock())
                               self->handleRouteGap(RouteGap::Deadline{gap});
                       });
                   },
                   [this](const RouteGap::Release&) {
                       if (onDisconnected)
                           onDisconnected();
                   },
                   [](const RouteGap::None&) {},
               },
               routeGap_.handle(event));
}

void WebRtcHostPeer::iceStateChanged(int state) {
    ORVANTA_ASSERT_MAIN_THREAD();
    iceState_ = state;
    if ((state == iceConnected || state == iceCompleted) && !silenceWatch_.isActive() &&
        !connection_->closed) {
        checkRouteSilence();
        // The watch stops itself once the peer is gone: the peer may go while the scheduler
        // winds down, when no timer may be cancelled from outside.
        auto watch = std::make_shared<Timer>();
        *watch = scheduler_.every(RouteSilence::checkEvery, [peer = weak_from_this(), watch] {
            if (const auto self = peer.lock())
                return self->checkRouteSilence();
            watch->cancel();
        });
        silenceWatch_ = *watch;
    }
    if (const auto event = RouteGap::event(state))
        handleRouteGap(*event);
}

void WebRtcHostPeer::checkRouteSilence() {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto change = routeSilence_.check(*connection_->arrived, clock_->uptime());
    if (!change)
        return;
    const auto tenths = [](double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", seconds);
        return std::string(text);
    };
    if (const auto* silent = std::get_if<RouteSilence::Silent>(&*change)) {
        Log::line("host: nothing from the device for " + tenths(silent->seconds) + " s");
        return handleRouteGap(RouteGap::Disconnected{});
    }
    Log::line("host: the route is back after " +
              tenths(std::get<RouteSilence::Back>(*change).seconds) + " s");
    handleRouteGap(RouteGap::Connected{});
}

void WebRtcHostPeer::watchSelectedPair() {
    Connection& connection = *connection_;
    GstWebRTCRTPSender* sender = nullptr;
    GstWebRTCDTLSTransport* dtls = nullptr;
    GstWebRTCICETransport* ice = nullptr;
    GstWebRTCICEStream* stream = nullptr;
    GstObject* iceAgent = nullptr;
    NiceAgent* agent = nullptr;
    g_object_get(connection.transceiver, "sender", &sender, nullptr);
    if (sender != nullptr)
        g_object_get(sender, "transport", &dtls, nullptr);
    if (dtls != nullptr)
        g_object_get(dtls, "transport", &ice, nullptr);
    if (ice != nullptr && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "stream"))
        g_object_get(ice, "stream", &stream, nullptr);
    g_object_get(connection.webrtc, "ice-agent", &iceAgent, nullptr);
    if (iceAgent != nullptr &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(iceAgent), "agent") != nullptr)
        g_object_get(iceAgent, "agent", &agent, nullptr);
    if (ice != nullptr && stream != nullptr && agent != nullptr)
        connection.connect(ice, "on-selected-candidate-pair-change",
                           G_CALLBACK(&Callbacks::onSelectedPair),
                           new Callbacks::PairHop(Hop{&scheduler_, weak_from_this(), incoming_},
                                                  agent, stream->stream_id));
    else
        Log::line("host: the route's changes can't be followed — the statistics report it");
    for (gpointer object : {static_cast<gpointer>(sender), static_cast<gpointer>(dtls),
                            static_cast<gpointer>(ice), static_cast<gpointer>(stream),
                            static_cast<gpointer>(iceAgent), static_cast<gpointer>(agent)})
        if (object != nullptr)
            g_object_unref(object);
}

void WebRtcHostPeer::setBitrateLimits(std::int64_t max, std::int64_t min,
                                      std::optional<std::int64_t> start) {
    ORVANTA_ASSERT_MAIN_THREAD();
    budget_ = {max, min};
    if (!bitrate_.setLimits(max, min, start))
        Log::line("host: couldn't set the video estimate's limits — it starts low and may send in "
                  "too-fast bursts");
    if (sendPath_ != nullptr && bitrate_.target())
        sendPath_->setTargetBitrate(*bitrate_.target());
}

void WebRtcHostPeer::applyRouteKinds(const std::string& local, const std::string& remote) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (local == "?" || remote == "?")
        return tellRouteUnread();
    routeKinds_ = IceLog::RouteKinds{local, remote};
    const auto limits = VideoBudget::Limits::forRoute(local, remote);
    if (limits == budget_)
        return;
    setBitrateLimits(limits.maxBitrate, limits.minBitrate, std::nullopt);
    Log::line("host: route " + local + " → " + remote + " — picture up to " +
              std::to_string(limits.maxBitrate / 1'000'000) + " Mbit/s");
}

void WebRtcHostPeer::tellRouteUnread() {
    if (std::exchange(routeUnreadTold_, true))
        return;
    Log::line("host: the route in use can't be read from WebRTC — the picture keeps its limits, "
              "up to " +
              std::to_string(budget_.maxBitrate / 1'000'000) + " Mbit/s");
}

void WebRtcHostPeer::moveTarget(std::optional<double> lossShare) {
    if (bitrate_.report(lossShare) && sendPath_ != nullptr)
        sendPath_->setTargetBitrate(*bitrate_.target());
}

void WebRtcHostPeer::routeReport(const StatsTable& report) {
    // Read here, on the reporting thread; only the books are kept on the main thread.
    struct Facts {
        std::optional<std::string> pair;
        std::optional<std::string> summary;
        bool hostPair = false;
        std::vector<std::string> directPairs;
        std::optional<IceLog::RouteKinds> kinds;
        std::optional<double> loss;
    } facts{IceRoute::selectedPairID(report), IceLog::pairSummary(report),
            IceLog::isHostPair(report),       IceLog::directPairs(report),
            IceLog::routeKinds(report),       std::nullopt};
    for (const auto& [id, entry] : report)
        if (entry.type == "remote-inbound-rtp" && VideoStatsLine::isVideo(entry)) {
            facts.loss = entry.number("fractionLost");
            break;
        }
    scheduler_.post([peer = weak_from_this(), facts = std::move(facts)] {
        const auto self = peer.lock();
        if (self == nullptr)
            return;
        const int checks = ++self->routeChecks_;
        if (!self->routeExplained_ && !facts.hostPair && checks >= 2) {
            self->routeExplained_ = true;
            const std::string reason =
                facts.summary
                    ? "route " + *facts.summary
                    : "not connected after " + std::to_string(checks * routeReportSeconds) + " s";
            for (std::size_t index = 0; index < facts.directPairs.size(); ++index)
                Log::line(index == 0 ? "host: ICE direct pairs (" + reason + ") — " +
                                           facts.directPairs[index]
                                     : "host: ICE direct pair " + facts.directPairs[index]);
        }
        if (facts.pair && facts.summary && facts.kinds) {
            if (self->loggedPair_ != facts.pair) {
                self->loggedPair_ = facts.pair;
                Log::line("host: ICE route " + *facts.summary);
            }
            self->applyRouteKinds(facts.kinds->local, facts.kinds->remote);
        } else if (self->iceState_ == iceConnected || self->iceState_ == iceCompleted) {
            self->tellRouteUnread();
        }
        self->moveTarget(facts.loss);
    });
}

void WebRtcHostPeer::videoReport(const StatsTable& report,
                                 const std::optional<VideoStatsLine::Encoder>& encoder,
                                 const std::optional<VideoStatsLine::Totals>& previous,
                                 const std::function<void(const std::string& line)>& emitLine) {
    scheduler_.post([peer = weak_from_this(), totals = VideoStatsLine::totals(report)] {
        if (const auto self = peer.lock())
            self->statsTotals = totals;
    });
    if (emitLine)
        emitLine(VideoStatsLine::line(report, encoder, previous));
}

void WebRtcHostPeer::channelStateChanged(const std::shared_ptr<Channel>& channel, int state) {
    // Only the session's "frames" opens and ends the session; a channel the device opened
    // beside it is not it.
    if (channel != dataChannel_)
        return;
    if (state == stateOpen) {
        if (onOpen)
            onOpen();
        return;
    }
    if (state == stateClosed)
        framesClosed();
}

void WebRtcHostPeer::framesClosed() {
    if (std::exchange(framesClosed_, true))
        return;
    if (onDisconnected)
        onDisconnected();
    if (onChannelClosed)
        onChannelClosed();
}

void WebRtcHostPeer::watchTransports() {
    Connection& connection = *connection_;
    GObject* sctp = nullptr;
    g_object_get(connection.webrtc, "sctp-transport", &sctp, nullptr);
    if (sctp == nullptr)
        return;
    const Hop hop{&scheduler_, weak_from_this(), incoming_};
    connection.connect(sctp, "notify::state", G_CALLBACK(&Callbacks::onSctpState), new Hop(hop));
    GObject* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    if (dtls != nullptr) {
        connection.connect(dtls, "notify::state", G_CALLBACK(&Callbacks::onDtlsState),
                           new Hop(hop));
        g_object_unref(dtls);
    }
    g_object_unref(sctp);
}

// webrtcbin 1.22 closes no channel when the device closes its whole peer connection: the end of
// the association or of the encryption under "frames" is its close.
void WebRtcHostPeer::remoteClosed(const std::string& what) {
    if (connection_->closed || framesClosed_)
        return;
    Log::line("host: the device closed its peer connection (" + what + ")");
    framesClosed();
}

void WebRtcHostPeer::deviceOpened(const std::shared_ptr<Channel>& channel) {
    if (channel->label() == "frames" && dataChannel_ == nullptr) {
        dataChannel_ = channel;
        return;
    }
    gst_webrtc_data_channel_close(channel->object());
    if (std::exchange(refusedChannel_, true))
        return;
    Log::line("host: closed a channel the device opened (\"" +
              WireLimits::logSafe(channel->label()) +
              "\") — the session's channels are the host's");
}

bool WebRtcHostPeer::isOurs(const std::shared_ptr<Channel>& channel) const {
    return channel != nullptr && (channel == dataChannel_ || channel == motionChannel_ ||
                                  channel == soundChannel_ || channel == clipboardChannel_);
}

void WebRtcHostPeer::reportDrops() {
    const std::uint64_t count = incoming_->unreported.exchange(0);
    if (count == 0)
        return;
    dropLine("host: dropped " + std::to_string(count) + " data-channel message" +
             (count == 1 ? "" : "s") + " — the device sends faster than the host takes them");
}

void WebRtcHostPeer::dropLine(const std::string& text) {
    dropLog_.line(text, clock_->uptime());
}

std::size_t WebRtcHostPeer::incomingPeak() const {
    return incoming_->peak;
}

std::uint64_t WebRtcHostPeer::incomingDropped() const {
    return incoming_->dropped;
}

void WebRtcHostPeer::received(const std::shared_ptr<Channel>& channel, const std::string& label,
                              DataBuffer buffer) {
    if (!isOurs(channel))
        return;
    if (onAlive)
        onAlive();
    if (label == "clipboard")
        return receiveImageFrame(buffer);
    if (const auto message = decodeMessage(buffer))
        dispatch(*message);
}

std::optional<ChannelMessage> WebRtcHostPeer::decodeMessage(const DataBuffer& buffer) {
    try {
        if (buffer.isBinary)
            throw OrvantaError::malformedMessage();
        return WireCodec::decodeChannel(buffer.data);
    } catch (const OrvantaError& error) {
        dropLine("host: dropped a data-channel message (" + WireLimits::logSafe(error.textForm()) +
                 ")");
        return std::nullopt;
    }
}

void WebRtcHostPeer::dispatch(const ChannelMessage& message) {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto hostOnly = [this](const auto&) {
        dropLine("host: dropped a host-only message from the client");
    };
    std::visit(Overloaded{
                   [this](const ChannelMessage::Pointer& pointer) {
                       if (pointer.kind != "move")
                           inputLines_.line("host: pointer ← " + WireLimits::logSafe(pointer.kind));
                       if (onInput)
                           onInput(pointer.kind, pointer.x, pointer.y);
                   },
                   [this](const ChannelMessage::Key& key) {
                       std::optional<std::string> text;
                       if (key.text) {
                           // Typed text may be a password: it never reaches the log.
                           text = WireLimits::clipText(*key.text);
                       } else {
                           std::string modifiers;
                           for (const auto& modifier : key.modifiers)
                               modifiers += (modifiers.empty() ? "" : "+") + modifier;
                           inputLines_.line("host: key ← " + WireLimits::logSafe(key.key) + " " +
                                            WireLimits::logSafe(modifiers));
                       }
                       if (onKeyboard)
                           onKeyboard(text, key.key, key.modifiers);
                   },
                   [this](const ChannelMessage::PhysicalKey& key) {
                       if (onPhysicalKey)
                           onPhysicalKey(key.usage, key.down);
                   },
                   [this](const ClientScreen& screen) { handleClientScreen(screen); },
                   [this](const ChannelMessage::ActivateApp& app) {
                       if (app.pid < std::numeric_limits<std::int32_t>::min() ||
                           app.pid > std::numeric_limits<std::int32_t>::max())
                           return;
                       if (onActivateApp)
                           onActivateApp(static_cast<std::int32_t>(app.pid));
                   },
                   [this](const ChannelMessage::Clipboard& clipboard) {
                       if (onClipboard)
                           onClipboard(clipboard.text);
                   },
                   [this](const ChannelMessage::AppsRequest&) {
                       if (onAppsRequest)
                           onAppsRequest();
                   },
                   [this, &message](const ChannelMessage::ScrollPhase&) {
                       if (onMotion)
                           onMotion(message);
                   },
                   [this, &message](const ChannelMessage::ScrollMotion&) {
                       if (onMotion)
                           onMotion(message);
                   },
                   [this, &message](const ChannelMessage::PointerMotion&) {
                       if (onMotion)
                           onMotion(message);
                   },
                   [this](const ChannelMessage::Ping& ping) {
                       sendOnFrames(ChannelMessage::Pong{ping.time});
                   },
                   [](const ChannelMessage::Pong&) {},
                   [this](const ChannelMessage::Unlock& unlock) {
                       if (onUnlock)
                           onUnlock(unlock.text);
                   },
                   [this](const ChannelMessage::HandoverAnswer& answer) {
                       if (onHandoverAnswer)
                           onHandoverAnswer(answer.allow, answer.id);
                   },
                   [this](const ChannelMessage::Bye&) {
                       byeAckLeaving_ = sendOnFrames(ChannelMessage::ByeAck{});
                       if (onBye)
                           onBye();
                   },
                   [this](const ChannelMessage::ShowWindow& show) {
                       if (onShowWindow)
                           onShowWindow(show.id);
                   },
                   [this](const ChannelMessage::ByeAck&) {
                       if (onByeAck)
                           onByeAck();
                   },
                   [this](const ChannelMessage::WindowsRequest&) {
                       if (onWindowsRequest)
                           onWindowsRequest();
                   },
                   [hostOnly](const ChannelMessage::App& app) { hostOnly(app); },
                   [hostOnly](const ChannelMessage::TextFocus& focus) { hostOnly(focus); },
                   [hostOnly](const ChannelMessage::ReturnResult& result) { hostOnly(result); },
                   [hostOnly](const ChannelMessage::Cursor& cursor) { hostOnly(cursor); },
                   [hostOnly](const ChannelMessage::MacLocked& locked) { hostOnly(locked); },
                   [hostOnly](const ChannelMessage::Arranging& arranging) { hostOnly(arranging); },
                   [hostOnly](const ChannelMessage::UnlockResult& result) { hostOnly(result); },
                   [hostOnly](const ChannelMessage::Handover& handover) { hostOnly(handover); },
                   [hostOnly](const ChannelMessage::Windows& windows) { hostOnly(windows); },
               },
               message.value);
}

void WebRtcHostPeer::handleClientScreen(const ClientScreen& screen) {
    const auto inRange = [](double side) { return side >= screenSideMin && side <= screenSideMax; };
    if (!inRange(screen.width) || !inRange(screen.height))
        return;
    std::optional<std::pair<double, double>> display;
    if (screen.displayWidth && screen.displayHeight && inRange(*screen.displayWidth) &&
        inRange(*screen.displayHeight))
        display = std::pair(*screen.displayWidth, *screen.displayHeight);
    if (onClientScreen)
        onClientScreen(screen.width, screen.height, display);
}

void WebRtcHostPeer::takeAnswerScreen(const Bytes& screen) {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto message = decodeMessage({SecretBytes(screen.begin(), screen.end()), false});
    if (message && message->is<ClientScreen>())
        return handleClientScreen(*message->as<ClientScreen>());
    Log::line("host: the answer's screen isn't a client-screen — waiting for the channel's");
}

void WebRtcHostPeer::receiveImageFrame(const DataBuffer& buffer) {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto received = images_.receive(buffer.data, buffer.isBinary, WireLimits::imageBytes);
    if (!received)
        return;
    if (const auto* dropped = std::get_if<ImageTransfer::Dropped>(&*received)) {
        dropLine("host: dropped an image from the client (" + dropped->reason + ")");
        return;
    }
    const auto& image = std::get<ImageTransfer::Image>(*received);
    if (onImage)
        onImage(image.format == ImageMessage::Format::jpeg ? "jpeg" : "png", image.bytes);
}

void WebRtcHostPeer::drainImages() {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (clipboardChannel_ == nullptr)
        return;
    sendImageFrames(images_.nextFrames(clipboardChannel_->bufferedAmount()));
}

void WebRtcHostPeer::sendImageFrames(std::vector<ImageTransfer::Frame> frames) {
    for (;;) {
        for (const auto& frame : frames)
            clipboardChannel_->send(frame.data(), frame.isBinary());
        if (!images_.isSending())
            return;
        // The chunks were cut as if nothing drained meanwhile. When the channel is already below
        // its low mark, no crossing will come to ask for more: cut them now.
        const auto buffered = clipboardChannel_->bufferedAmount();
        if (buffered >= imageBufferLowMark)
            return;
        frames = images_.nextFrames(buffered);
    }
}

void WebRtcHostPeer::closeAfterFarewell(const ChannelMessage* farewell) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (farewell == nullptr || !dataChannelOpen())
        return byeAckLeaving_ ? closeWhenDrained(0) : closeConnection();
    sendOnFrames(*farewell);
    onByeAck = [peer = weak_from_this()] {
        if (const auto self = peer.lock())
            self->closeConnection();
    };
    // Holds the peer until then: the server lets go of it at once.
    scheduler_.after(farewellWait, [self = shared_from_this()] { self->closeConnection(); });
}

void WebRtcHostPeer::closeWhenDrained(double waited) {
    if (connection_->closed)
        return;
    if (!dataChannelOpen() || waited >= byeAckDrainLimit)
        return closeConnection();
    // Holds the peer until then: the server has let go of it.
    auto self = shared_from_this();
    if (dataChannel_->bufferedAmount() == 0) {
        scheduler_.after(byeAckFlight, [self] { self->closeConnection(); });
        return;
    }
    scheduler_.after(drainStep, [self, waited] { self->closeWhenDrained(waited + drainStep); });
}

void WebRtcHostPeer::closeConnection() {
    silenceWatch_.cancel();
    if (sendPath_ != nullptr)
        sendPath_->stop();
    video_->detach();
    connection_->close();
}

bool WebRtcHostPeer::dataChannelOpen() const {
    // Once we closed the connection its channels tell nothing more (their handlers are gone), and
    // a channel's own state may still read open while its transport winds down.
    return dataChannel_ != nullptr && !framesClosed_ && !connection_->closed &&
           dataChannel_->isOpen();
}

bool WebRtcHostPeer::imageChannelOpen() const {
    return clipboardChannel_ != nullptr && clipboardChannel_->isOpen();
}

bool WebRtcHostPeer::hasSoundChannel() const {
    return soundChannel_ != nullptr;
}

bool WebRtcHostPeer::sendOnFrames(const ChannelMessage& message) {
    if (!dataChannelOpen())
        return false;
    return dataChannel_->send(WireCodec::encodeChannel(message), false);
}

bool WebRtcHostPeer::sendChannelMessage(const ChannelMessage& message) {
    ORVANTA_ASSERT_MAIN_THREAD();
    return sendOnFrames(message);
}

void WebRtcHostPeer::sendClipboard(const std::string& text) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (sendOnFrames(ChannelMessage::Clipboard{text}))
        return;
    Log::line("host: the Mac's copy didn't go to the device — too big for one message, or the "
              "channel was full");
}

void WebRtcHostPeer::sendApps(const std::vector<RunningApps::Entry>& apps) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (apps.empty()) {
        sendOnFrames(AppEntry{std::nullopt, std::nullopt, -1, 0, std::nullopt});
        return;
    }
    const auto count = static_cast<std::int64_t>(apps.size());
    for (std::int64_t index = 0; index < count; ++index) {
        const auto& app = apps[static_cast<std::size_t>(index)];
        std::optional<std::string> icon;
        if (app.iconPNG)
            icon = base64Encode(*app.iconPNG);
        sendOnFrames(AppEntry{app.pid, app.name, index, count, icon});
    }
}

void WebRtcHostPeer::sendCursor(const Bytes& png, double hotX, double hotY) {
    ORVANTA_ASSERT_MAIN_THREAD();
    sendOnFrames(ChannelMessage::Cursor{png, hotX, hotY});
}

void WebRtcHostPeer::sendReturnResult(bool newLine) {
    ORVANTA_ASSERT_MAIN_THREAD();
    sendOnFrames(ChannelMessage::ReturnResult{newLine});
}

void WebRtcHostPeer::sendMacLocked(bool locked) {
    ORVANTA_ASSERT_MAIN_THREAD();
    sendOnFrames(ChannelMessage::MacLocked{locked});
}

void WebRtcHostPeer::sendArranging(bool active, const std::optional<std::string>& app) {
    ORVANTA_ASSERT_MAIN_THREAD();
    sendOnFrames(ChannelMessage::Arranging{active, app});
}

void WebRtcHostPeer::sendUnlockResult(UnlockOutcome outcome) {
    ORVANTA_ASSERT_MAIN_THREAD();
    sendOnFrames(ChannelMessage::UnlockResult{outcome});
}

void WebRtcHostPeer::sendWindows(const std::vector<WindowList::Entry>& windows) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (sendOnFrames(ChannelMessage::Windows{WindowList::fitted(windows)}))
        return;
    Log::line("host: the window list didn't go — an empty one instead");
    sendOnFrames(ChannelMessage::Windows{});
}

void WebRtcHostPeer::sendImage(const std::string& format, const Bytes& bytes) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (!imageChannelOpen())
        return;
    const auto chosen = format == "jpeg" ? ImageMessage::Format::jpeg : ImageMessage::Format::png;
    sendImageFrames(images_.startSending(chosen, bytes, clipboardChannel_->bufferedAmount()));
}

bool WebRtcHostPeer::cancelImage() {
    ORVANTA_ASSERT_MAIN_THREAD();
    const auto cancel = images_.cancelSending();
    if (!cancel)
        return false;
    if (imageChannelOpen())
        clipboardChannel_->send(cancel->data(), cancel->isBinary());
    return true;
}

std::shared_ptr<PeerVideoSource> WebRtcHostPeer::videoSource() const {
    return sendPath_;
}

std::shared_ptr<PeerVideoInput> WebRtcHostPeer::videoInput() const {
    return video_;
}

void WebRtcHostPeer::requestStatistics(
    std::function<void(HostPeer& peer, const StatsTable& report)> done) {
    ORVANTA_ASSERT_MAIN_THREAD();
    if (connection_->closed)
        return;
    WebRtcStats::Own own;
    if (sendPath_ != nullptr)
        own.video = sendPath_->counts();
    own.target = bitrate_.target();
    own.resent = connection_->resent();
    auto* hop = new Callbacks::StatsHop{&scheduler_, weak_from_this(), own, std::move(done)};
    GstPromise* promise =
        gst_promise_new_with_change_func(&Callbacks::statistics, hop, [](gpointer data) {
            delete static_cast<Callbacks::StatsHop*>(data);
        });
    connection_->addPending(promise);
    g_signal_emit_by_name(connection_->webrtc, "get-stats", nullptr, promise);
}

std::shared_ptr<PeerDataChannel> WebRtcHostPeer::soundChannel() const {
    return soundChannel_;
}

} // namespace orvanta
