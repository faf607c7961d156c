#include "tools/testdevice/TestAnswerer.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <stdexcept>

namespace orvanta::testdevice {

struct TestAnswerer::State {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;

    mutable std::mutex mutex;
    std::function<void(const IceCandidate&)> onCandidate;
    std::vector<std::optional<std::string>> mids;
    std::map<std::string, GstWebRTCDataChannel*> channels;
    std::map<std::string, std::vector<std::string>> messages;
    std::optional<std::string> videoEncoding;
    std::optional<int> videoPayloadType;
    int decoded = 0;
};

namespace {

using State = TestAnswerer::State;

std::string label(gpointer channel) {
    gchar* text = nullptr;
    g_object_get(channel, "label", &text, nullptr);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

void onMessage(GstWebRTCDataChannel* channel, gchar* text, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::lock_guard lock(state->mutex);
    state->messages[label(channel)].push_back(text != nullptr ? text : "");
}

void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto* state = static_cast<State*>(data);
    g_signal_connect(channel, "on-message-string", G_CALLBACK(&onMessage), state);
    const std::lock_guard lock(state->mutex);
    state->channels[label(channel)] = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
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

void onDecoded(GstElement*, GstBuffer*, GstPad*, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::lock_guard lock(state->mutex);
    ++state->decoded;
}

// The host's video arrives: decode it to count the pictures.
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
    {
        const std::lock_guard lock(state->mutex);
        state->videoEncoding = encoding;
        state->videoPayloadType = payload;
    }
    const std::string format = encoding == "H265" ? "h265" : "h264";
    const std::string description = "rtp" + format + "depay ! " + format + "parse ! avdec_" +
                                    format +
                                    " ! fakesink name=sink signal-handoffs=true sync=false";
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, nullptr);
    if (bin == nullptr)
        return;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(&onDecoded), state);
    gst_object_unref(sink);
    gst_bin_add(GST_BIN(state->pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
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

} // namespace

TestAnswerer::TestAnswerer(Options options)
    : state_(std::make_shared<State>()), video_(options.video) {
    gst_init(nullptr, nullptr);
    State& state = *state_;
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

} // namespace orvanta::testdevice
