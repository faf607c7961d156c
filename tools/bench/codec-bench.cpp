// How much our encoders add to the libraries they drive. For each codec, up to 600 synthetic 1080p
// NV12 frames of a moving pattern are encoded one at a time, in alternating blocks of 100: the
// library alone with our session's own parameters (its input prepared untimed), then our whole
// path, from the frame to the access unit in an appsrc ! fakesink pipeline. It prints the median
// time a frame of each, their ratio (the goal is 1.05 or less), and each codec's frames a second at
// 1920×1080 and 2360×1640 over up to 60 frames with the threads its encoder started (counted in
// /proc/self/task while it runs, the calling thread not included). It works to a time budget
// (tools/bench/Budget.h): each part stops when its share is spent and says how many of its frames
// it encoded. It reports and never fails on its figures.

#include "OrvantaHostCore/video/FullPaceEncoder.h"
#include "OrvantaVideo/frame/MovingPattern.h"
#include "OrvantaVideo/frame/PixelConversion.h"
#include "OrvantaVideo/h264/H264Encoder.h"
#include "OrvantaVideo/h264/X264Session.h"
#include "OrvantaVideo/hevc/HEVCEncoder.h"
#include "OrvantaVideo/hevc/X265Session.h"
#include "tools/bench/Budget.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <x264.h>
#include <x265.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

constexpr int frames = 600;
constexpr int block = 100;
constexpr std::uint32_t bitrateKbit = 8000;
constexpr std::uint32_t framerate = 60;
// Frames timed for the frames-a-second figure at each size.
constexpr int rateFrames = 60;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Where our path's access units end: appsrc ! fakesink, as the peer's send branch begins.
class Sink {
public:
    explicit Sink(const char* format) {
        const std::string description =
            std::string("appsrc name=source is-live=true format=time do-timestamp=true "
                        "caps=video/x-") +
            format + ",stream-format=byte-stream,alignment=au ! fakesink sync=false";
        pipeline_ = gst_parse_launch(description.c_str(), nullptr);
        source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "source");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Sink() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(source_);
        gst_object_unref(pipeline_);
    }
    bool push(const EncodedImage& image) {
        return gst_app_src_push_buffer(
                   GST_APP_SRC(source_),
                   gst_buffer_new_memdup(image.buffer.data(), image.buffer.size())) == GST_FLOW_OK;
    }

private:
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
};

std::vector<std::shared_ptr<const VideoFrame>> pattern(int width, int height, int count) {
    std::vector<std::shared_ptr<const VideoFrame>> made;
    for (int i = 0; i < count; ++i)
        made.push_back(MovingPattern::frame(width, height, i));
    return made;
}

// libx265 alone, fed I420 planes prepared beforehand.
class RawX265 {
public:
    RawX265(int width, int height)
        : parameters_(X265Session::parameters(width, height, bitrateKbit, framerate)),
          encoder_(x265_encoder_open(parameters_.get())), picture_(x265_picture_alloc()) {
        x265_picture_init(parameters_.get(), picture_);
    }
    ~RawX265() {
        x265_picture_free(picture_);
        x265_encoder_close(encoder_);
    }
    // Splits the chroma untimed, then times the library's call.
    double encode(const VideoFrame& frame, int index) {
        const int chromaStride = frame.chromaWidth();
        cb_.resize(static_cast<std::size_t>(chromaStride * frame.chromaHeight()));
        cr_.resize(cb_.size());
        PixelConversion::splitChroma(frame, cb_.data(), chromaStride, cr_.data(), chromaStride);
        picture_->planes[0] = const_cast<std::uint8_t*>(frame.lumaData());
        picture_->planes[1] = cb_.data();
        picture_->planes[2] = cr_.data();
        picture_->stride[0] = frame.lumaStride();
        picture_->stride[1] = chromaStride;
        picture_->stride[2] = chromaStride;
        picture_->pts = index;
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        const auto start = Clock::now();
        x265_encoder_encode(encoder_, &nals, &count, picture_, nullptr);
        return millisecondsSince(start);
    }

private:
    X265Session::Parameters parameters_;
    x265_encoder* encoder_;
    x265_picture* picture_;
    Bytes cb_;
    Bytes cr_;
};

// libx264 alone, fed the NV12 planes as they are.
class RawX264 {
public:
    RawX264(int width, int height) {
        X264Session::parameters(param_, width, height, bitrateKbit, framerate);
        encoder_ = x264_encoder_open(&param_);
    }
    ~RawX264() { x264_encoder_close(encoder_); }
    double encode(const VideoFrame& frame, int index) {
        x264_picture_t picture;
        X264Session::fillPicture(picture, frame, index);
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        const auto start = Clock::now();
        x264_encoder_encode(encoder_, &nals, &count, &picture, &out);
        return millisecondsSince(start);
    }

private:
    x264_param_t param_{};
    x264_t* encoder_ = nullptr;
};

// The process's threads now.
int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Our path: the encoder the factory would make, started as the send path starts it, each image
// pushed into the sink.
struct Ours {
    Ours(std::shared_ptr<VideoEncoder> made, const char* format, int width, int height)
        : encoder(std::move(made)), sink(format) {
        encoder->setCallback([this](const EncodedImage& image) { return sink.push(image); });
        before = threadCount();
        encoder->startEncode({width, height, bitrateKbit, framerate}, 1);
        encoder->setRates(bitrateKbit, framerate);
    }
    // The threads the encoder started, once it has encoded.
    int threads() const { return threadCount() - before; }
    ~Ours() { encoder->release(); }
    double encode(const std::shared_ptr<const VideoFrame>& frame, int index) {
        const auto start = Clock::now();
        encoder->encode(frame, static_cast<std::uint32_t>(index * 1500),
                        {index == 0 ? VideoFrameType::key : VideoFrameType::delta});
        return millisecondsSince(start);
    }

    std::shared_ptr<VideoEncoder> encoder;
    Sink sink;
    int before = 0;
};

std::shared_ptr<VideoEncoder> ourHEVC() {
    return HEVCEncoder::make(
        [](int width, int height, ColourMatrix matrix) {
            return std::make_shared<X265Session>(width, height, matrix);
        },
        [] { return 0.0; });
}

std::shared_ptr<VideoEncoder> ourH264() {
    return std::make_shared<FullPaceEncoder>(std::make_shared<H264Encoder>());
}

// How long the whole run may take on a quiet machine. The parts share it by their work: each
// comparison encodes ten times the frames of a rate.
constexpr double quietSeconds = 45;
constexpr double compareWeight = 3;
constexpr double rateWeight = 1;

template <class Raw>
void compare(const bench::Budget& budget, double weightLeft, const char* codec, const char* format,
             const std::function<std::shared_ptr<VideoEncoder>()>& make) {
    if (budget.spent()) {
        budget.say("%s 1920×1080: not compared — the budget was spent", codec);
        return;
    }
    const auto until = budget.share(compareWeight, weightLeft);
    const auto pictures = pattern(1920, 1080, block);
    Raw raw(1920, 1080);
    Ours ours(make(), format, 1920, 1080);
    std::vector<double> rawTimes;
    std::vector<double> ourTimes;
    int index = 0;
    for (; index < frames && Clock::now() < until; ++index) {
        const auto& frame = pictures[static_cast<std::size_t>(index % block)];
        if ((index / block) % 2 == 0)
            rawTimes.push_back(raw.encode(*frame, index));
        else
            ourTimes.push_back(ours.encode(frame, index));
        if ((index + 1) % block == 0)
            budget.say("%s 1920×1080: %d of %d frames encoded", codec, index + 1, frames);
    }
    // Our encoder's first frames wait for its threads to start: a ratio needs more than those.
    constexpr std::size_t fewest = block / 2;
    if (rawTimes.size() < fewest || ourTimes.size() < fewest) {
        budget.say("%s 1920×1080: %d of %d frames before its share of the budget was spent — too "
                   "few for a ratio",
                   codec, index, frames);
        return;
    }
    const double rawMedian = median(rawTimes);
    const double ourMedian = median(ourTimes);
    budget.say("%s 1920×1080, %d of %d frames: the library alone %.2f ms a frame (%zu frames), "
               "our path %.2f ms (%zu frames); ratio %.3f (goal ≤ 1.05)",
               codec, index, frames, rawMedian, rawTimes.size(), ourMedian, ourTimes.size(),
               rawMedian > 0 ? ourMedian / rawMedian : 0.0);
}

void rate(const bench::Budget& budget, double weightLeft, const char* codec, const char* format,
          const std::function<std::shared_ptr<VideoEncoder>()>& make, int width, int height) {
    if (budget.spent()) {
        budget.say("%s %d×%d: not timed — the budget was spent", codec, width, height);
        return;
    }
    const auto until = budget.share(rateWeight, weightLeft);
    const auto pictures = pattern(width, height, rateFrames);
    Ours ours(make(), format, width, height);
    const auto start = Clock::now();
    int index = 0;
    for (; index < rateFrames && Clock::now() < until; ++index)
        ours.encode(pictures[static_cast<std::size_t>(index)], index);
    const double seconds = millisecondsSince(start) / 1000;
    if (index == 0) {
        budget.say("%s %d×%d: no frame encoded within its share of the budget", codec, width,
                   height);
        return;
    }
    budget.say("%s %d×%d: %.1f frames a second over %d of %d frames, the encoder's own threads %d "
               "(the machine has %u cores)",
               codec, width, height, index / seconds, index, rateFrames, ours.threads(),
               std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    const bench::Budget budget("codec-bench", quietSeconds);
    double weightLeft = 2 * compareWeight + 4 * rateWeight;
    compare<RawX265>(budget, weightLeft, "H.265", "h265", ourHEVC);
    weightLeft -= compareWeight;
    compare<RawX264>(budget, weightLeft, "H.264", "h264", ourH264);
    weightLeft -= compareWeight;
    for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{2360, 1640}}) {
        rate(budget, weightLeft, "H.265", "h265", ourHEVC, width, height);
        weightLeft -= rateWeight;
        rate(budget, weightLeft, "H.264", "h264", ourH264, width, height);
        weightLeft -= rateWeight;
    }
    HEVCEncoder::drainClosingQueue();
    budget.say("done in %.1f s of its %.0f s", budget.used(), budget.seconds());
    return 0;
}
