/*
 * Records what the desktop plays, through GStreamer's PulseAudio source, and delivers it as planar
 * float samples beside a picture stream made by another capture service. PulseSoundCapture passes
 * picture requests on to that service and, when sound is wanted, wraps its stream in one that
 * starts and stops both. Samples arrive on GStreamer's streaming thread and reach the output
 * through the caller's queue. The callbacks hold a plain pointer to the recorder's state, so the
 * pipeline has to stop before that state goes. A failure of the sound is logged and leaves the
 * picture running.
 */
#include "platform/sound/PulseSound.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace orvanta {

namespace PulseSound {

// Turns a private main loop by hand until the connection is ready, fails or runs out of time. The
// caller is blocked meanwhile, for about the given seconds at most.
bool serverAnswers(double seconds) {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr)
        return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Orvanta Host");
    bool ready = false;
    // Never autospawned: a host without sound must not leave a sound server of its own behind.
    if (context != nullptr &&
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // A steady clock, so that setting the system's time cannot stretch the wait. 0.25 seconds
        // become 250000 microseconds, the unit the loop's prepare step takes.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
        for (;;) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            // Worked out anew each turn, because connecting takes several events and each one ends
            // a poll early.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            // A negative timeout would let the poll block without limit, so the loop has to end
            // before one is passed on.
            if (left.count() <= 0)
                break;
            if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    // The context uses the loop's API, so it is released before the loop is freed.
    if (context != nullptr)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return ready;
}

// Shared by the recorder and the callbacks on GStreamer's threads. The format, output and queue
// are set in the constructor and only read later, so they need no lock. The mutex guards the
// pipeline pointer and the two error fields.
struct Recorder::State {
    double sampleRate = 48000;
    int channels = 2;
    std::weak_ptr<CaptureOutput> output;
    CaptureQueue queue;
    std::mutex mutex;
    // Null until a start has succeeded and again once stop has taken it. While it is null,
    // onBusMessage stores errors and does not log them.
    GstElement* pipeline = nullptr;
    // While starting: the first error, which the start answers with.
    std::optional<std::string> startError;
    bool failureLogged = false;
};

namespace {

// One buffer of the monitor, one plane per channel as the sound encoder takes it: the server
// gives interleaved samples, spread out here (a few kilobytes every 10 ms).
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    auto* state = static_cast<Recorder::State*>(data);
    // The pulled sample is owned here, so each return below has to release it first. Its buffer
    // belongs to it and needs no release. A buffer that cannot be read is skipped with OK, which
    // keeps the stream going.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr)
        return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    const auto channels = static_cast<std::size_t>(state->channels);
    // With two channels a frame takes 8 bytes, so 3840 bytes make 480 frames, 10 ms at 48000 Hz.
    // The division drops an incomplete last frame.
    const std::size_t frames = map.size / (sizeof(float) * channels);
    auto planar = std::make_shared<std::vector<float>>(frames * channels);
    const auto* interleaved = reinterpret_cast<const float*>(map.data);
    // With two channels and 480 frames, sample 5 of channel 1 moves from index 5 * 2 + 1 = 11 to
    // 480 + 5 = 485.
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t channel = 0; channel < channels; ++channel)
            (*planar)[channel * frames + i] = interleaved[i * channels + channel];
    // The samples are copied by now, so GStreamer can have its buffer back before the queue runs.
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    if (frames == 0)
        return GST_FLOW_OK;

    SoundSample sound;
    sound.sampleRate = state->sampleRate;
    sound.channels = channels;
    sound.samples = SoundSample::Samples::float32;
    sound.interleaved = false;
    sound.frames = frames;
    // The planes are pointers into one block, which stays alive through the storage set below.
    for (std::size_t channel = 0; channel < channels; ++channel)
        sound.planes.push_back(planar->data() + channel * frames);
    sound.storage = planar;
    // The work carries the samples and a weak output but no pointer to the state, so it may run
    // after the recorder is gone. If the output is gone, the sample is dropped.
    state->queue([output = state->output, sound = std::move(sound)] {
        if (const auto owner = output.lock())
            owner->soundSample(sound);
    });
    return GST_FLOW_OK;
}

std::string errorText(GstMessage* message) {
    // Parsing hands over an error that must be freed; its message is copied first.
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

// A server that goes away mid-session ends the sound, not the picture: one line says so.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* state = static_cast<Recorder::State*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        const auto text = WireLimits::logSafe(errorText(message));
        bool first = false;
        {
            // Messages come on whichever thread posts them. The lock covers only the choice
            // between storing and logging, and the log line is written after it is released.
            std::lock_guard lock(state->mutex);
            if (state->pipeline == nullptr) {
                if (!state->startError)
                    state->startError = text;
            } else {
                first = !state->failureLogged;
                state->failureLogged = true;
            }
        }
        if (first)
            Log::line("host: the desktop's sound stopped (" + text + ")");
    }
    return GST_BUS_DROP;
}

GstElement* element(const char* factory) {
    return gst_element_factory_make(factory, nullptr);
}

} // namespace

Recorder::Recorder(double sampleRate, int channels, std::weak_ptr<CaptureOutput> output,
                   CaptureQueue queue)
    : state_(std::make_shared<State>()) {
    state_->sampleRate = sampleRate;
    // onSample divides by the channel count, so it must be at least 1.
    state_->channels = channels < 1 ? 1 : channels;
    state_->output = std::move(output);
    state_->queue = std::move(queue);
}

// The callbacks use the state through a plain pointer, so the streaming thread must have ended
// before the state is freed.
Recorder::~Recorder() {
    stop();
}

// Returns nothing on success, else the reason. The pipeline goes into the shared state only at the
// end, so each earlier return has to release what was made up to there.
std::optional<std::string> Recorder::start() {
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return "GStreamer cannot start";
    GstElement* source = element("pulsesrc");
    GstElement* convert = element("audioconvert");
    GstElement* resample = element("audioresample");
    GstElement* filter = element("capsfilter");
    GstElement* sink = element("appsink");
    if (source == nullptr || convert == nullptr || resample == nullptr || filter == nullptr ||
        sink == nullptr) {
        // New elements carry a floating reference and no bin owns them yet. Sinking the reference
        // first makes it a normal one, so the release frees the element.
        for (auto* made : {source, convert, resample, filter, sink})
            if (made != nullptr)
                gst_object_unref(gst_object_ref_sink(made));
        return "the PulseAudio source of GStreamer is missing";
    }
    // This name stands for the monitor of the server's default output, so what is played gets
    // recorded and not a microphone.
    g_object_set(source, "device", "@DEFAULT_MONITOR@", "client-name", "Orvanta Host", nullptr);
    // onSample relies on this format when it reads the bytes. The convert and resample elements
    // bring what the server delivers into it.
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout",
                                        G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT,
                                        static_cast<int>(state_->sampleRate), "channels",
                                        G_TYPE_INT, state_->channels, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Late sound is worth nothing: the sink never waits on a clock and keeps few buffers.
    g_object_set(sink, "sync", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, state_.get(), nullptr);

    GstElement* pipeline = gst_pipeline_new("desktop-sound");
    // The pipeline now owns the five elements, so releasing it releases them too.
    gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, filter, sink, nullptr);
    if (!gst_element_link_many(source, convert, resample, filter, sink, nullptr)) {
        gst_object_unref(pipeline);
        return "the sound pipeline does not link";
    }
    // Installed before the first state change, so that an error while connecting is caught.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &onBusMessage, state_.get(), nullptr);
    gst_object_unref(bus);

    // The source connects to the server on its way to ready: a refusal shows there.
    if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE ||
        gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // A pipeline has to be back in the null state before its last reference goes.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        // Taken only after the state changes: an error may be posted on this very thread during
        // them, and onBusMessage would then wait for the mutex held here. The fixed text serves
        // when no error message came.
        std::lock_guard lock(state_->mutex);
        return state_->startError.value_or("no sound server takes the recording");
    }
    std::lock_guard lock(state_->mutex);
    // From here on onBusMessage logs the first error as a failure during the session.
    state_->pipeline = pipeline;
    return std::nullopt;
}

// Can be called again, or without a successful start: the first call takes the pointer out and
// later ones find null.
void Recorder::stop() {
    GstElement* pipeline = nullptr;
    {
        // Released before the state change, which waits for the streaming thread. That thread may
        // be posting an error and need this mutex to finish.
        std::lock_guard lock(state_->mutex);
        pipeline = state_->pipeline;
        state_->pipeline = nullptr;
    }
    if (pipeline == nullptr)
        return;
    // Joins the streaming thread: no sample arrives after this.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

} // namespace PulseSound

namespace {

// The picture's stream with the sound's recording beside it.
class SoundedStream final : public CaptureStream {
public:
    SoundedStream(std::shared_ptr<CaptureStream> picture,
                  std::unique_ptr<PulseSound::Recorder> sound)
        : picture_(std::move(picture)), sound_(std::move(sound)) {}
    // Also runs after an explicit stop, so the picture's stream must bear being stopped twice.
    ~SoundedStream() override { stopCapture(); }

    // The picture goes first, and its failure ends the start before anything is recorded. A sound
    // failure is only logged, so the caller still sees a success.
    std::optional<std::string> startCapture() override {
        if (auto error = picture_->startCapture())
            return error;
        if (const auto error = sound_->start())
            Log::line("host: the desktop's sound is not captured (" + *error + ")");
        return std::nullopt;
    }

    void stopCapture() override {
        sound_->stop();
        picture_->stopCapture();
    }

    void pictureWanted() override { picture_->pictureWanted(); }

private:
    std::shared_ptr<CaptureStream> picture_;
    std::unique_ptr<PulseSound::Recorder> sound_;
};

} // namespace

PulseSoundCapture::PulseSoundCapture(std::shared_ptr<CaptureService> pictures)
    : pictures_(std::move(pictures)) {}

bool PulseSoundCapture::recordingAllowed() const {
    return pictures_->recordingAllowed();
}

// Asks the server anew on each call, and can block while it waits for the answer.
bool PulseSoundCapture::capturesSound() {
    if (PulseSound::serverAnswers())
        return true;
    Log::line("host: no sound server answers — the picture goes without sound");
    return false;
}

std::variant<std::vector<ShareableDisplay>, std::string> PulseSoundCapture::shareableDisplays() {
    return pictures_->shareableDisplays();
}

std::variant<std::shared_ptr<CaptureStream>, std::string>
PulseSoundCapture::makeStream(DisplayID display, const CaptureConfiguration& configuration,
                              std::weak_ptr<CaptureOutput> output, CaptureQueue screenQueue,
                              CaptureQueue soundQueue) {
    // The picture service is told to leave sound out, or the same output could get it from two
    // sources.
    auto pictureOnly = configuration;
    pictureOnly.capturesAudio = false;
    // The output and the sound queue are copied here because the recorder below takes them over.
    auto made =
        pictures_->makeStream(display, pictureOnly, output, std::move(screenQueue), soundQueue);
    // Without sound wanted, or with an error text in place of a stream, the service's answer goes
    // back unwrapped.
    if (!configuration.capturesAudio || std::holds_alternative<std::string>(made))
        return made;
    // This only stores the settings; the sound server is contacted when the stream starts.
    auto sound =
        std::make_unique<PulseSound::Recorder>(configuration.sampleRate, configuration.channelCount,
                                               std::move(output), std::move(soundQueue));
    return std::shared_ptr<CaptureStream>(std::make_shared<SoundedStream>(
        std::get<std::shared_ptr<CaptureStream>>(std::move(made)), std::move(sound)));
}

} // namespace orvanta
