#include "tools/testdevice/TestAnswerer.h"

#include "OrvantaHostCore/peer/MessageSizeOffer.h"
#include "OrvantaHostCore/peer/SctpMessageJoiner.h"
#include "OrvantaHostCore/peer/WebRtcStats.h"
#include "OrvantaHostCore/sound/SoundDecoder.h"
#include "OrvantaKit/media/FrameMark.h"
#include "OrvantaKit/media/PictureFormat.h"
#include "OrvantaKit/stats/ReceivedVideoLine.h"
#include "OrvantaKit/stats/VideoStatsLine.h"
#include "OrvantaKit/video/DecodeFailures.h"
#include "OrvantaKit/video/DeviceVideo.h"
#include "OrvantaKit/video/H264Level.h"
#include "OrvantaKit/wire/WireLimits.h"
#include "OrvantaVideo/h264/H264Decoder.h"
#include "OrvantaVideo/hevc/HEVCDecoder.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace orvanta::testdevice {

struct TestAnswerer::State {
    // One decoding branch: a pad of the video track, in one encoding, and its decoder.
    struct Branch {
        std::string encoding;
        std::unique_ptr<VideoDecoder> decoder;
        // H.265 only: a packet was lost and pictures are skipped until a whole key frame comes.
        bool awaitingKeyFrame = false;
        bool started = false;
    };

    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    // Touched on the branches' streaming threads only, each its own.
    std::vector<std::unique_ptr<Branch>> branches;

    mutable std::mutex mutex;
    std::function<void(const IceCandidate&)> onCandidate;
    std::vector<std::optional<std::string>> mids;
    std::map<std::string, GstWebRTCDataChannel*> channels;
    std::map<std::string, std::vector<std::string>> messages;
    // Both directions of "clipboard", and what came in on it.
    ImageTransfer images;
    std::vector<ImageTransfer::Received> imagesIn;
    std::optional<std::chrono::steady_clock::time_point> imageHeaderAt;
    // Held while an image's frames are cut and sent, so the chunks of the device's send and of a
    // drain on webrtcbin's thread never interleave.
    std::mutex sending;
    std::optional<std::string> videoEncoding;
    std::optional<int> videoPayloadType;
    int decoded = 0;
    // Decoded pictures whose mark did not read: decoded wrong, or without a mark.
    int unread = 0;
    // Access units that each start a picture afresh.
    int keyFrames = 0;
    // Set to lose the next video packet before the depayloader sees it.
    std::atomic<bool> loseNext = false;
    // Key frames asked for after a loss (H.265).
    std::atomic<int> keyFrameRequests = 0;
    std::map<std::string, int> decodedBy;
    // Access units that reached a decoder; and the last "video in: " line's snapshot and time.
    int received = 0;
    std::optional<ReceivedVideoLine::Totals> lastIn;
    double lastInAt = 0;
    std::shared_ptr<const VideoFrame> lastPicture;
    DecodeFailures failures{true};
    bool gaveUpH265 = false;
    std::vector<TestAnswerer::Seen> seen;
    std::unique_ptr<SoundDecoder> soundDecoder = SoundDecoder::make();
    TestAnswerer::Sound sound;
    // The first channel of the last half second decoded.
    std::deque<float> recentSound;
};

namespace {

using State = TestAnswerer::State;

// Time for a close_notify to reach the network before the pipeline stops, in microseconds.
constexpr gulong closeNotifyLeaves = 100'000;
// How long a lost packet is waited for once asked for again, in milliseconds: long enough for a
// sanitized host on a loaded machine to answer, so a test sees whether the packet came again at
// all; how soon it comes is the glass-to-glass benchmark's figure.
constexpr guint retransmissionWaitMillis = 1000;

std::string label(gpointer channel) {
    gchar* text = nullptr;
    g_object_get(channel, "label", &text, nullptr);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// A frame on "clipboard", as the device's image transfer takes it.
void receiveImageFrame(State& state, ByteView bytes, bool isBinary) {
    const std::lock_guard lock(state.mutex);
    if (!isBinary)
        state.imageHeaderAt = std::chrono::steady_clock::now();
    if (auto received = state.images.receive(bytes, isBinary, WireLimits::imageBytes))
        state.imagesIn.push_back(std::move(*received));
}

void onMessage(GstWebRTCDataChannel* channel, gchar* text, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::string name = label(channel);
    const std::string message = text != nullptr ? text : "";
    if (name == "clipboard")
        return receiveImageFrame(*state, bytesOf(message), false);
    const std::lock_guard lock(state->mutex);
    state->messages[name].push_back(message);
}

void onSoundData(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data);

void onData(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data) {
    if (label(channel) == "sound")
        return onSoundData(channel, bytes, data);
    if (label(channel) != "clipboard" || bytes == nullptr)
        return;
    gsize size = 0;
    const auto* start = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    receiveImageFrame(*static_cast<State*>(data), ByteView(start, size), true);
}

guint64 bufferedAmount(GstWebRTCDataChannel* channel) {
    guint64 amount = 0;
    g_object_get(channel, "buffered-amount", &amount, nullptr);
    return amount;
}

void sendFrames(GstWebRTCDataChannel* channel, const std::vector<ImageTransfer::Frame>& frames) {
    for (const auto& frame : frames) {
        const ByteView data = frame.data();
        if (frame.isBinary()) {
            GBytes* bytes = g_bytes_new(data.data(), data.size());
            gst_webrtc_data_channel_send_data_full(channel, bytes, nullptr);
            g_bytes_unref(bytes);
        } else {
            const std::string text(data.begin(), data.end());
            gst_webrtc_data_channel_send_string_full(channel, text.c_str(), nullptr);
        }
    }
}

// "clipboard" calls back when its buffer drains below this.
constexpr guint64 lowMark = ImageTransfer::bufferedCeiling / 2;

// Sends the frames, then cuts more for as long as the channel drained below its low mark while
// they were cut (no crossing will come for that). Called with `sending` held.
void pace(State& state, GstWebRTCDataChannel* channel, std::vector<ImageTransfer::Frame> frames) {
    for (;;) {
        sendFrames(channel, frames);
        const guint64 buffered = bufferedAmount(channel);
        const std::lock_guard lock(state.mutex);
        if (!state.images.isSending() || buffered >= lowMark)
            return;
        frames = state.images.nextFrames(buffered);
    }
}

// "clipboard" drained below its low mark: the next chunks of the image going out, as the device
// app paces them.
void onBufferedAmountLow(GstWebRTCDataChannel* channel, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::lock_guard sending(state->sending);
    std::vector<ImageTransfer::Frame> frames;
    {
        const std::lock_guard lock(state->mutex);
        frames = state->images.nextFrames(bufferedAmount(channel));
    }
    pace(*state, channel, std::move(frames));
}

// Opus packets on "sound" are decoded as the device plays them.
void onSoundData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (bytes == nullptr)
        return;
    gsize size = 0;
    const auto* packet = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    const std::lock_guard lock(state->mutex);
    ++state->sound.packets;
    if (!state->soundDecoder || packet == nullptr)
        return;
    const auto pcm = state->soundDecoder->decode(ByteView(packet, size));
    if (!pcm)
        return;
    ++state->sound.decoded;
    state->sound.frames = pcm->frames;
    state->sound.channels = pcm->channels.size();
    if (!pcm->channels.empty()) {
        auto& recent = state->recentSound;
        recent.insert(recent.end(), pcm->channels[0].begin(), pcm->channels[0].end());
        const auto kept = static_cast<std::size_t>(SoundFormat::pcm.sampleRate / 2);
        while (recent.size() > kept)
            recent.pop_front();
    }
}

void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto* state = static_cast<State*>(data);
    g_signal_connect(channel, "on-message-string", G_CALLBACK(&onMessage), state);
    g_signal_connect(channel, "on-message-data", G_CALLBACK(&onData), state);
    if (label(channel) == "clipboard") {
        g_object_set(channel, "buffered-amount-low-threshold", lowMark, nullptr);
        g_signal_connect(channel, "on-buffered-amount-low", G_CALLBACK(&onBufferedAmountLow),
                         state);
    }
    const std::lock_guard lock(state->mutex);
    state->channels[label(channel)] = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
}

// As a device's WebRTC stack does, a lost packet is asked for again (generic NACK, RTX where the
// host offers it) before the loss counts and a key frame is asked for.
void onNewTransceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

// webrtcbin 1.22 asks for lost packets only on a stream whose SSRC the offer named, and the host's
// offer is made before its stream exists: its RTP bin is told to ask on every stream instead.
// Its RTP session sends a request for a lost packet only with its next report, and early reports
// only once between regular ones: reports this often let the requests go within a frame or so,
// as a browser's do.
constexpr guint64 reportIntervalNanos = 20'000'000;

void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr)
        return;
    const std::string_view name = GST_OBJECT_NAME(factory);
    if (name == "rtpsession")
        g_object_set(element, "rtcp-min-interval", reportIntervalNanos, nullptr);
    // webrtcbin hands a long message over in pieces, as it does on the host.
    if (name == "sctpdec")
        SctpMessageJoiner::watch(element, WireLimits::channelMessage);
}

void askForLostPackets(GstElement* webrtc) {
    GstIterator* children = gst_bin_iterate_elements(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory != nullptr && std::string_view(GST_OBJECT_NAME(factory)) == "rtpbin")
            g_object_set(element, "do-retransmission", TRUE, nullptr);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
}

void onIceCandidate(GstElement*, guint mLineIndex, gchar* line, gpointer data) {
    auto* state = static_cast<State*>(data);
    std::function<void(const IceCandidate&)> deliver;
    IceCandidate candidate{line != nullptr ? line : "", std::nullopt,
                           static_cast<std::int32_t>(mLineIndex)};
    {
        const std::lock_guard lock(state->mutex);
        deliver = state->onCandidate;
        if (mLineIndex < state->mids.size())
            candidate.sdpMid = state->mids[mLineIndex];
    }
    if (deliver && !candidate.sdp.empty())
        deliver(candidate);
}

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct BranchData {
    State* state;
    State::Branch* branch;
};

void pictured(State& state, const std::string& encoding,
              std::shared_ptr<const VideoFrame> picture) {
    const auto decodedMicros =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    const auto mark = FrameMark::read(picture->lumaData(), picture->lumaStride(), picture->width(),
                                      picture->height());
    const std::lock_guard lock(state.mutex);
    if (mark)
        state.seen.push_back({mark->counter, mark->micros, decodedMicros});
    else
        ++state.unread;
    ++state.decoded;
    ++state.decodedBy[encoding];
    state.lastPicture = std::move(picture);
}

// An H.265 decode's outcome, as the device app weighs it.
void weigh(State& state, HEVCDecoder::Outcome outcome) {
    const std::lock_guard lock(state.mutex);
    bool giveUp = false;
    if (outcome == HEVCDecoder::Outcome::decoded)
        state.failures.pictured();
    else if (outcome != HEVCDecoder::Outcome::waitingForKeyFrame)
        giveUp = state.failures.failed();
    giveUp = state.failures.deadlinePassed(seconds()) || giveUp;
    state.gaveUpH265 = state.gaveUpH265 || giveUp;
}

// Whether an H.265 access unit may be decoded. As a device does, after a lost packet (the
// depayloader marks what follows a gap) it asks the host for a key frame and shows nothing until
// one arrives whole; the first unit of the track follows no loss. rtph265depay has no such
// option of its own, unlike H.264's.
bool decodable(State& state, State::Branch& branch, GstAppSink* sink, bool key, bool afterGap) {
    if (afterGap && branch.started) {
        branch.awaitingKeyFrame = true;
        ++state.keyFrameRequests;
        GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(sink), "sink");
        gst_pad_push_event(
            pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
        return false;
    }
    branch.started = true;
    if (branch.awaitingKeyFrame && !key)
        return false;
    branch.awaitingKeyFrame = false;
    return true;
}

// One access unit from a branch, on its streaming thread.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    const auto* branch = static_cast<BranchData*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr)
        return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        EncodedImage image;
        image.buffer.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        const auto pts = GST_BUFFER_PTS(buffer);
        const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        {
            const std::lock_guard lock(branch->state->mutex);
            ++branch->state->received;
            branch->state->keyFrames += key ? 1 : 0;
        }
        if (branch->branch->encoding == "H265" &&
            !decodable(*branch->state, *branch->branch, sink, key,
                       GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT))) {
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        }
        branch->branch->decoder->decode(
            image, GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<std::int64_t>(pts / GST_MSECOND) : 0);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Drops the video packet a test asked to lose, before the depayloader sees it.
GstPadProbeReturn loseWhenAsked(GstPad*, GstPadProbeInfo*, gpointer data) {
    return static_cast<State*>(data)->loseNext.exchange(false) ? GST_PAD_PROBE_DROP
                                                               : GST_PAD_PROBE_OK;
}

// The host's video arrives on a pad of its encoding (a new pad when the host moves to H.264):
// depayload it into access units for the encoding's decoder.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr)
        return;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const std::string encoding = gst_structure_get_string(structure, "encoding-name") != nullptr
                                     ? gst_structure_get_string(structure, "encoding-name")
                                     : "";
    int payload = -1;
    gst_structure_get_int(structure, "payload", &payload);
    gst_caps_unref(caps);

    auto branch = std::make_unique<State::Branch>();
    branch->encoding = encoding;
    if (encoding == "H265") {
        branch->decoder = std::make_unique<HEVCDecoder>(
            [state](HEVCDecoder::Outcome outcome) { weigh(*state, outcome); });
    } else {
        branch->decoder = std::make_unique<H264Decoder>();
    }
    branch->decoder->setCallback([state, encoding](std::shared_ptr<const VideoFrame> picture) {
        pictured(*state, encoding, std::move(picture));
    });
    {
        const std::lock_guard lock(state->mutex);
        state->videoEncoding = encoding;
        state->videoPayloadType = payload;
        if (encoding == "H265")
            state->failures.started(seconds());
    }
    const std::string format = encoding == "H265" ? "h265" : "h264";
    // As a device does, H.264 is shown from a key frame on, and one is asked for when the
    // stream starts without one or loses packets (H.265's decoder waits for one by itself).
    const std::string depay = encoding == "H265"
                                  ? "rtph265depay"
                                  : "rtph264depay wait-for-keyframe=true request-keyframe=true";
    const std::string description =
        depay + " ! " + format + "parse ! video/x-" + format +
        ",stream-format=byte-stream,alignment=au ! appsink name=sink sync=false";
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, nullptr);
    if (bin == nullptr)
        return;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new BranchData{state, branch.get()},
                               [](gpointer data) { delete static_cast<BranchData*>(data); });
    gst_object_unref(sink);
    {
        const std::lock_guard lock(state->mutex);
        state->branches.push_back(std::move(branch));
    }
    gst_bin_add(GST_BIN(state->pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, &loseWhenAsked, state, nullptr);
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

std::vector<std::optional<std::string>> midsOf(const GstSDPMessage* sdp) {
    std::vector<std::optional<std::string>> mids;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "mid");
        mids.push_back(mid != nullptr ? std::optional<std::string>(mid) : std::nullopt);
    }
    return mids;
}

// Waits for webrtcbin's answer to a promise; throws with its error.
const GstStructure* await(GstPromise* promise, const char* what) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        throw std::runtime_error(std::string(what) + ": no reply");
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply != nullptr && gst_structure_has_field_typed(reply, "error", G_TYPE_ERROR)) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        const std::string text = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
    return reply;
}

void replace(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
}

std::vector<std::string> sdpLines(const std::string& sdp) {
    std::vector<std::string> lines;
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The lines of the first video section, and where it starts and ends.
struct VideoSection {
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::optional<VideoSection> videoSection(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("m=video ", 0) != 0)
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && lines[end].rfind("m=", 0) != 0)
            ++end;
        return VideoSection{i, end};
    }
    return std::nullopt;
}

// webrtcbin answers with one codec; a device answers every codec it takes that the offer has, so
// the host has H.264 to move to. Adds the offer's first H.264 payload type, with its lines, to an
// answer that has none.
std::string withH264(const std::string& offer, const std::string& answer) {
    const auto offerLines = sdpLines(offer);
    auto answerLines = sdpLines(answer);
    const auto offered = videoSection(offerLines);
    const auto answered = videoSection(answerLines);
    if (!offered || !answered)
        return answer;
    std::optional<std::string> h264;
    for (std::size_t i = offered->begin; i < offered->end && !h264; ++i) {
        const auto& line = offerLines[i];
        if (line.rfind("a=rtpmap:", 0) == 0 && line.find(" H264/") != std::string::npos)
            h264 = line.substr(9, line.find(' ') - 9);
    }
    if (!h264)
        return answer;
    for (std::size_t i = answered->begin; i < answered->end; ++i) {
        if (answerLines[i].find(" H264/") != std::string::npos)
            return answer;
    }
    answerLines[answered->begin] += " " + *h264;
    std::vector<std::string> added;
    for (std::size_t i = offered->begin; i < offered->end; ++i) {
        const auto& line = offerLines[i];
        for (const char* kind : {"a=rtpmap:", "a=rtcp-fb:", "a=fmtp:"})
            if (line.rfind(kind + *h264 + " ", 0) == 0)
                added.push_back(line);
    }
    answerLines.insert(answerLines.begin() + static_cast<std::ptrdiff_t>(answered->end),
                       added.begin(), added.end());
    std::string joined;
    for (const auto& line : answerLines)
        if (!line.empty())
            joined += line + "\r\n";
    return joined;
}

} // namespace

TestAnswerer::TestAnswerer(Options options)
    : state_(std::make_shared<State>()), video_(options.video) {
    gst_init(nullptr, nullptr);
    State& state = *state_;
    state.lastInAt = seconds();
    state.pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("device")));
    state.webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (state.webrtc == nullptr)
        throw std::runtime_error("no webrtcbin");
    gst_bin_add(GST_BIN(state.pipeline), state.webrtc);
    g_object_set(state.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

    GstObject* ice = nullptr;
    g_object_get(state.webrtc, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    g_object_set(agent, "upnp", FALSE, nullptr);
    for (const auto& text : options.localAddresses) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, text.c_str()))
            nice_agent_add_local_address(agent, &address);
    }
    g_object_unref(agent);
    gst_object_unref(ice);

    g_signal_connect(state.webrtc, "on-ice-candidate", G_CALLBACK(&onIceCandidate), &state);
    g_signal_connect(state.webrtc, "on-data-channel", G_CALLBACK(&onDataChannel), &state);
    g_signal_connect(state.webrtc, "pad-added", G_CALLBACK(&onPadAdded), &state);
    g_signal_connect(state.webrtc, "on-new-transceiver", G_CALLBACK(&onNewTransceiver), &state);
    askForLostPackets(state.webrtc);
    g_signal_connect(state.pipeline, "deep-element-added", G_CALLBACK(&onElementAdded), &state);
    // A browser waits for a packet it asked for again for about a round trip and more.
    g_object_set(state.webrtc, "latency", retransmissionWaitMillis, nullptr);

    // A receiver that prefers H.264 before the offer arrives: webrtcbin answers with the codecs
    // of the transceiver it finds for the video m-line.
    if (options.video == Video::h264Only) {
        GstCaps* caps = gst_caps_from_string(
            "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000");
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(state.webrtc, "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
        gst_caps_unref(caps);
        if (transceiver != nullptr)
            gst_object_unref(transceiver);
    }
    gst_element_set_state(state.pipeline, GST_STATE_PLAYING);
}

TestAnswerer::~TestAnswerer() {
    State& state = *state_;
    g_signal_handlers_disconnect_by_data(state.webrtc, &state);
    g_signal_handlers_disconnect_by_data(state.pipeline, &state);
    gst_element_set_state(state.pipeline, GST_STATE_NULL);
    const std::lock_guard lock(state.mutex);
    for (const auto& [name, channel] : state.channels) {
        g_signal_handlers_disconnect_by_data(channel, &state);
        gst_object_unref(channel);
    }
    gst_object_unref(state.pipeline);
}

std::string TestAnswerer::answer(const std::string& offerSdp) {
    State& state = *state_;
    {
        const std::lock_guard lock(state.mutex);
        state.onCandidate = onCandidate;
    }
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(offerSdp.c_str(), &sdp);
    {
        const std::lock_guard lock(state.mutex);
        state.mids = midsOf(sdp);
    }
    GstWebRTCSessionDescription* offer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(state.webrtc, "set-remote-description", offer, promise);
    gst_webrtc_session_description_free(offer);
    try {
        await(promise, "setting the offer");
    } catch (...) {
        gst_promise_unref(promise);
        throw;
    }
    gst_promise_unref(promise);

    promise = gst_promise_new();
    g_signal_emit_by_name(state.webrtc, "create-answer", nullptr, promise);
    GstWebRTCSessionDescription* answer = nullptr;
    try {
        const GstStructure* reply = await(promise, "creating the answer");
        if (reply != nullptr)
            gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer,
                              nullptr);
    } catch (...) {
        gst_promise_unref(promise);
        throw;
    }
    gst_promise_unref(promise);
    if (answer == nullptr)
        throw std::runtime_error("webrtcbin made no answer");

    gchar* text = gst_sdp_message_as_text(answer->sdp);
    std::string answerSdp = text;
    g_free(text);
    gst_webrtc_session_description_free(answer);
    if (video_ == Video::h265)
        answerSdp = withH264(offerSdp, answerSdp);
    answerSdp = H264Level::raised(answerSdp);
    GstSDPMessage* local = nullptr;
    if (gst_sdp_message_new_from_text(answerSdp.c_str(), &local) != GST_SDP_OK)
        throw std::runtime_error("the answer does not read back");
    // As a browser does: it takes messages as large as the host's.
    MessageSizeOffer::advertise(local);
    text = gst_sdp_message_as_text(local);
    answerSdp = text;
    g_free(text);
    answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, local);
    g_signal_emit_by_name(state.webrtc, "set-local-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);

    if (video_ == Video::none) {
        std::string video;
        {
            const std::lock_guard lock(state.mutex);
            video = state.mids.empty() ? "" : state.mids[0].value_or("");
        }
        replace(answerSdp, "m=video 9 ", "m=video 0 ");
        replace(answerSdp, "a=group:BUNDLE " + video + " ", "a=group:BUNDLE ");
    }
    return answerSdp;
}

void TestAnswerer::addCandidate(const IceCandidate& candidate) {
    g_signal_emit_by_name(state_->webrtc, "add-ice-candidate",
                          static_cast<guint>(candidate.sdpMLineIndex), candidate.sdp.c_str());
}

TestAnswerer::Ice TestAnswerer::iceState() const {
    GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(state_->webrtc, "ice-connection-state", &ice, nullptr);
    switch (ice) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return Ice::connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return Ice::failed;
    default:
        return Ice::forming;
    }
}

bool TestAnswerer::isOpen(const std::string& name) const {
    const auto open = openLabels();
    return std::find(open.begin(), open.end(), name) != open.end();
}

std::vector<std::string> TestAnswerer::openLabels() const {
    const std::lock_guard lock(state_->mutex);
    std::vector<std::string> open;
    for (const auto& [name, channel] : state_->channels) {
        GstWebRTCDataChannelState ready = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(channel, "ready-state", &ready, nullptr);
        if (ready == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
            open.push_back(name);
    }
    return open;
}

bool TestAnswerer::closeChannel(const std::string& name) {
    GstWebRTCDataChannel* channel = nullptr;
    {
        const std::lock_guard lock(state_->mutex);
        const auto found = state_->channels.find(name);
        if (found == state_->channels.end())
            return false;
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(found->second));
    }
    gst_webrtc_data_channel_close(channel);
    gst_object_unref(channel);
    return true;
}

void TestAnswerer::closePeer() {
    // What a browser's close sends first: each DTLS transport's close_notify, which its encoder
    // writes when its input ends. It leaves before the pipeline stops.
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(state_->pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        if (std::string_view(G_OBJECT_TYPE_NAME(element)) == "GstDtlsEnc") {
            if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
                gst_pad_send_event(sink, gst_event_new_eos());
                gst_object_unref(sink);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    g_usleep(closeNotifyLeaves);
    gst_element_set_state(state_->pipeline, GST_STATE_NULL);
}

bool TestAnswerer::openChannel(const std::string& name) {
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(state_->webrtc, "create-data-channel", name.c_str(), nullptr, &channel);
    if (channel == nullptr)
        return false;
    g_signal_connect(channel, "on-message-string", G_CALLBACK(&onMessage), state_.get());
    const std::lock_guard lock(state_->mutex);
    if (const auto found = state_->channels.find(name); found != state_->channels.end()) {
        g_signal_handlers_disconnect_by_data(found->second, state_.get());
        gst_object_unref(found->second);
    }
    // Takes the reference webrtcbin gave.
    state_->channels[name] = channel;
    return true;
}

std::vector<std::string> TestAnswerer::messages(const std::string& name) const {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->messages.find(name);
    return found != state_->messages.end() ? found->second : std::vector<std::string>{};
}

bool TestAnswerer::send(const std::string& name, const std::string& text) {
    GstWebRTCDataChannel* channel = nullptr;
    {
        const std::lock_guard lock(state_->mutex);
        const auto found = state_->channels.find(name);
        if (found == state_->channels.end())
            return false;
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(found->second));
    }
    const gboolean sent = gst_webrtc_data_channel_send_string_full(channel, text.c_str(), nullptr);
    gst_object_unref(channel);
    return sent == TRUE;
}

std::uint64_t TestAnswerer::bufferedOn(const std::string& name) const {
    GstWebRTCDataChannel* channel = nullptr;
    {
        const std::lock_guard lock(state_->mutex);
        const auto found = state_->channels.find(name);
        if (found == state_->channels.end())
            return 0;
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(found->second));
    }
    const guint64 amount = bufferedAmount(channel);
    gst_object_unref(channel);
    return amount;
}

bool TestAnswerer::sendBinary(const std::string& name, const Bytes& bytes) {
    GstWebRTCDataChannel* channel = nullptr;
    {
        const std::lock_guard lock(state_->mutex);
        const auto found = state_->channels.find(name);
        if (found == state_->channels.end())
            return false;
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(found->second));
    }
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    const gboolean sent = gst_webrtc_data_channel_send_data_full(channel, data, nullptr);
    g_bytes_unref(data);
    gst_object_unref(channel);
    return sent == TRUE;
}

bool TestAnswerer::sendImage(ImageMessage::Format format, Bytes bytes) {
    GstWebRTCDataChannel* channel = nullptr;
    {
        const std::lock_guard lock(state_->mutex);
        const auto found = state_->channels.find("clipboard");
        if (found == state_->channels.end())
            return false;
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(found->second));
    }
    {
        const std::lock_guard sending(state_->sending);
        std::vector<ImageTransfer::Frame> frames;
        {
            const std::lock_guard lock(state_->mutex);
            frames = state_->images.startSending(format, std::move(bytes), bufferedAmount(channel));
        }
        pace(*state_, channel, std::move(frames));
    }
    gst_object_unref(channel);
    return true;
}

bool TestAnswerer::sendImageFrame(const Bytes& bytes, bool isBinary) {
    return isBinary ? sendBinary("clipboard", bytes) : send("clipboard", textOf(bytes));
}

std::vector<ImageTransfer::Received> TestAnswerer::images() const {
    const std::lock_guard lock(state_->mutex);
    return state_->imagesIn;
}

std::optional<std::chrono::steady_clock::time_point> TestAnswerer::imageHeaderAt() const {
    const std::lock_guard lock(state_->mutex);
    return state_->imageHeaderAt;
}

bool TestAnswerer::imageGoingOut() const {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->images.isSending())
            return true;
    }
    return bufferedOn("clipboard") > 0;
}

std::optional<std::string> TestAnswerer::videoEncoding() const {
    const std::lock_guard lock(state_->mutex);
    return state_->videoEncoding;
}

std::optional<int> TestAnswerer::videoPayloadType() const {
    const std::lock_guard lock(state_->mutex);
    return state_->videoPayloadType;
}

int TestAnswerer::decodedFrames() const {
    const std::lock_guard lock(state_->mutex);
    return state_->decoded;
}

int TestAnswerer::decodedFrames(const std::string& encoding) const {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->decodedBy.find(encoding);
    return found != state_->decodedBy.end() ? found->second : 0;
}

int TestAnswerer::unreadPictures() const {
    const std::lock_guard lock(state_->mutex);
    return state_->unread;
}

int TestAnswerer::keyFrameRequests() const {
    return state_->keyFrameRequests;
}

int TestAnswerer::keyFramesReceived() const {
    const std::lock_guard lock(state_->mutex);
    return state_->keyFrames;
}

void TestAnswerer::loseVideoPacket() {
    state_->loseNext = true;
}

std::vector<TestAnswerer::Seen> TestAnswerer::seen() const {
    const std::lock_guard lock(state_->mutex);
    return state_->seen;
}

TestAnswerer::Sound TestAnswerer::sound() const {
    const std::lock_guard lock(state_->mutex);
    auto sound = state_->sound;
    const auto& recent = state_->recentSound;
    int rising = 0;
    for (std::size_t i = 0; i < recent.size(); ++i) {
        sound.loudest = std::max(sound.loudest, std::abs(recent[i]));
        if (i > 0 && recent[i - 1] < 0 && recent[i] >= 0)
            ++rising;
    }
    if (!recent.empty())
        sound.hertz = rising * SoundFormat::pcm.sampleRate / static_cast<double>(recent.size());
    return sound;
}

std::shared_ptr<const VideoFrame> TestAnswerer::lastPicture() const {
    const std::lock_guard lock(state_->mutex);
    return state_->lastPicture;
}

std::string TestAnswerer::videoInLine() {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(state_->webrtc, "get-stats", nullptr, promise);
    StatsTable table;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
        table = WebRtcStats::read(gst_promise_get_reply(promise));
    gst_promise_unref(promise);

    const StatsEntry* inbound = nullptr;
    for (const auto& [id, entry] : table)
        if (entry.type == "inbound-rtp" && VideoStatsLine::isVideo(entry)) {
            inbound = &entry;
            break;
        }
    auto current = inbound != nullptr ? ReceivedVideoLine::Totals::read(*inbound)
                                      : ReceivedVideoLine::Totals::zero();
    std::optional<std::string> codec;
    if (const std::string* codecId = inbound != nullptr ? inbound->text("codecId") : nullptr)
        codec = PictureFormat::codecName(VideoStatsLine::mimeType(*codecId, table));

    const double now = seconds();
    const std::lock_guard lock(state_->mutex);
    // webrtcbin's receiving side may leave its codec entry without a MIME type.
    if (!codec && state_->videoEncoding)
        codec = PictureFormat::codecName("video/" + *state_->videoEncoding);
    current.framesReceived = state_->received;
    current.framesDecoded = state_->decoded;
    const auto line =
        ReceivedVideoLine::line(codec, current, state_->lastIn, now - state_->lastInAt);
    state_->lastIn = current;
    state_->lastInAt = now;
    return line;
}

bool TestAnswerer::gaveUpH265() const {
    const std::lock_guard lock(state_->mutex);
    return state_->gaveUpH265;
}

TestAnswerer::Video TestAnswerer::videoFor(const std::optional<std::string>& videoFormat) {
    // libavcodec decodes H.265 here: this device can.
    const auto formats = DeviceVideo::formats(videoFormat, true, false);
    return formats.front() == VideoCodecChoice::Format::h265 ? Video::h265 : Video::h264Only;
}

} // namespace orvanta::testdevice
