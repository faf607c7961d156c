/*
 * Carries captured frames through a single waiting slot to an encoder thread, and the encoded
 * pictures on to the peer's track. A new frame overwrites one still waiting, so a slow encoder
 * skips to the newest picture instead of building up delay. For each frame taken, the thread first
 * has an encoder started for the current codec, size and matrix, then applies the bit rate and any
 * key-frame wish, then encodes. `mutex_` guards the slot, the stop flag and the taken callback,
 * while the statistics have a mutex of their own; the encoder's state needs none, as it stays on
 * the encoder thread.
 */
#include "OrvantaHostCore/video/VideoSendPath.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaVideo/h264/H264Codecs.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace orvanta {
namespace {

// RTP's video clock.
constexpr std::int64_t rtpTicksPerSecond = 90'000;
// The window the frame rates are measured over.
constexpr double rateWindow = 1.0;

// A steady clock, since windows and encode times are differences that a change of the wall clock
// would spoil.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes one event at `time` and forgets those older than the window.
void note(std::deque<double>& times, double time) {
    times.push_back(time);
    // At 10.0 this drops times before 9.0 and keeps one at exactly 9.0.
    while (!times.empty() && times.front() < time - rateWindow)
        times.pop_front();
}

// Filters again rather than trusting the deque's size, because old times are dropped only when a
// new one is noted. If the last event was at 5.0, asking at 8.0 counts only times from 7.0 on and
// gives 0.
double rate(const std::deque<double>& times, double time) {
    const auto recent = std::count_if(times.begin(), times.end(),
                                      [time](double at) { return at >= time - rateWindow; });
    return static_cast<double>(recent) / rateWindow;
}

// Rounds down but never below 1: 8,000,999 gives 8000, while 500, zero or a negative target gives
// 1 instead of wrapping in the unsigned result.
std::uint32_t kbit(std::int64_t bitsPerSecond) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(bitsPerSecond / 1000, 1, UINT32_MAX));
}

std::optional<VideoCodecInfo> infoFor(const VideoCodecs::EncoderFactory& encoders,
                                      VideoCodec codec) {
    // H.265 skips the list, so it still gets an encoder if `formats` has stopped allowing it since
    // the answer. H.264 takes the first variant listed.
    if (codec == VideoCodec::h265)
        return VideoCodecs::h265Info();
    for (const auto& info : encoders.supportedCodecs())
        if (info.name == encodingName(codec))
            return info;
    return std::nullopt;
}

} // namespace

VideoSendPath::VideoSendPath(std::shared_ptr<VideoCodecs::EncoderFactory> encoders,
                             std::shared_ptr<PeerVideoInput> track)
    : encoders_(std::move(encoders)), track_(std::move(track)),
      keyFrameWanted_(std::make_shared<std::atomic<bool>>(false)) {
    // Captures the shared flag, not `this`, so a request that arrives after this object has gone
    // still has somewhere to write.
    track_->setKeyFrameRequest([wanted = keyFrameWanted_] { *wanted = true; });
    // Started in the body, once the members that `run` reads are initialised.
    worker_ = std::thread([this] { run(); });
    pthread_setname_np(worker_.native_handle(), "video-encoder");
}

VideoSendPath::~VideoSendPath() {
    stop();
}

void VideoSendPath::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.reset();
    }
    wake_.notify_all();
    // The test lets the destructor call this again after an explicit stop.
    if (worker_.joinable())
        worker_.join();
}

void VideoSendPath::deliver(std::shared_ptr<const VideoFrame> frame) {
    if (frame == nullptr)
        return;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        if (waiting_ != nullptr)
            ++replaced_;
        waiting_ = std::move(frame);
    }
    {
        // Replaced frames count as delivered too. This mutex is taken after the other is released,
        // so the two are never nested here.
        const std::lock_guard lock(counting_->mutex);
        note(counting_->delivered, now());
    }
    wake_.notify_one();
}

bool VideoSendPath::wantsFrame() const {
    const std::lock_guard lock(mutex_);
    return !stopping_ && waiting_ == nullptr;
}

void VideoSendPath::onFrameTaken(std::function<void()> taken) {
    const std::lock_guard lock(mutex_);
    // `run` copies this pointer under the lock and calls through it afterwards, so replacing the
    // callback can't destroy one in mid-call; the old one may still run once more.
    taken_ = taken ? std::make_shared<const std::function<void()>>(std::move(taken)) : nullptr;
}

VideoSendPath::Counts VideoSendPath::counts() const {
    const double time = now();
    const std::lock_guard lock(counting_->mutex);
    Counts counts = counting_->counts;
    counts.framesPerSecond = rate(counting_->encoded, time);
    counts.capturedPerSecond = rate(counting_->delivered, time);
    return counts;
}

void VideoSendPath::setTargetBitrate(std::int64_t bitsPerSecond) {
    target_ = bitsPerSecond;
}

void VideoSendPath::run() {
    for (;;) {
        std::shared_ptr<const VideoFrame> frame;
        std::shared_ptr<const std::function<void()>> taken;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || waiting_ != nullptr; });
            // Tested before the slot, so stopping ends the loop even if a frame was waiting.
            if (stopping_)
                break;
            // The slot is emptied before the callback runs, so `wantsFrame` can already answer
            // true inside it.
            frame = std::move(waiting_);
            waiting_.reset();
            taken = taken_;
        }
        // The capture makes its next picture while this one is encoded.
        if (taken)
            (*taken)();
        send(frame);
    }
    release();
}

void VideoSendPath::release() {
    if (encoder_ != nullptr)
        encoder_->release();
    encoder_.reset();
    encoderCodec_.reset();
    started_.reset();
}

bool VideoSendPath::ready(VideoCodec codec, int width, int height, ColourMatrix matrix) {
    // The codec is recorded before the encoder is made. If making fails, later frames for the same
    // codec stop at the null check below, without another attempt or log line.
    if (encoderCodec_ != codec) {
        release();
        startFailed_ = false;
        encoderCodec_ = codec;
        if (const auto info = infoFor(*encoders_, codec))
            encoder_ = encoders_->createEncoder(*info);
        if (encoder_ == nullptr) {
            Log::line(std::string("video: no ") + encodingName(codec) +
                      " encoder — the picture can't be sent");
            return false;
        }
        // Holds the track and the counts by shared ownership instead of `this`, so it doesn't
        // depend on this object's lifetime.
        encoder_->setCallback([track = track_, counting = counting_](const EncodedImage& image) {
            const bool sent = track->pushAccessUnit(image.buffer);
            const std::lock_guard lock(counting->mutex);
            ++counting->counts.framesEncoded;
            counting->counts.framesSent += sent ? 1 : 0;
            counting->counts.keyFramesEncoded += image.frameType == VideoFrameType::key ? 1 : 0;
            note(counting->encoded, now());
            return sent;
        });
    }
    if (encoder_ == nullptr)
        return false;
    if (started_ == std::tuple(width, height, matrix))
        return true;
    // A change of size or matrix restarts the same encoder object, which keeps its callback.
    if (started_)
        encoder_->release();
    // Cleared before starting, so a failed start is tried again on the next frame.
    started_.reset();
    ratesKbit_ = kbit(target_);
    // `hardware_concurrency` may return 0 when the count is unknown, hence the floor of one core.
    const int result = encoder_->startEncode(
        {width, height, ratesKbit_, maxFramerate, VideoCodecMode::screensharing, matrix},
        static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    if (result == VideoEncoder::codecFallback && codec == VideoCodec::h265) {
        fellBack_ = true;
        track_->fallBack();
        return false;
    }
    if (result != VideoEncoder::codecOK) {
        // Starts are retried on each frame, but only the first failure in a row is logged.
        if (!startFailed_)
            Log::line(std::string("video: the ") + encodingName(codec) +
                      " encoder didn't start at " + std::to_string(width) + "×" +
                      std::to_string(height) + " (" + std::to_string(result) + ")");
        startFailed_ = true;
        return false;
    }
    startFailed_ = false;
    started_ = std::tuple(width, height, matrix);
    encoder_->setRates(ratesKbit_, maxFramerate);
    // A new encoder's first frame is a key frame whatever it is asked; a restarted one is told.
    *keyFrameWanted_ = true;
    return true;
}

void VideoSendPath::send(const std::shared_ptr<const VideoFrame>& frame) {
    const auto codec = track_->codec();
    // Nothing is sent before the answer, nor while the track moves to another codec.
    if (!codec || (fellBack_ && codec == VideoCodec::h265))
        return;
    if (!ready(*codec, frame->width(), frame->height(), frame->matrix()))
        return;
    // Compared in whole kilobits: a move from 8,000,000 to 8,000,500 leaves 8000 and makes no
    // call.
    if (const auto wanted = kbit(target_); wanted != ratesKbit_) {
        ratesKbit_ = wanted;
        encoder_->setRates(ratesKbit_, maxFramerate);
    }
    // Reads and clears in one step, so a request arriving later is kept for the next frame. Frames
    // dropped above never reach this and leave the wish standing.
    const bool key = keyFrameWanted_->exchange(false);
    // 2,000,000,000 ns becomes 2,000,000 µs, then 180,000 ticks. Going to microseconds first
    // matters: nanoseconds times 90,000 would overflow 64 bits after about 28 hours. The cast
    // wraps at 32 bits, as RTP timestamps do.
    const auto timeStamp =
        static_cast<std::uint32_t>(frame->timestampNs() / 1000 * rtpTicksPerSecond / 1'000'000);
    const double began = now();
    const int result =
        encoder_->encode(frame, timeStamp, {key ? VideoFrameType::key : VideoFrameType::delta});
    {
        // Locked only after `encode` returns, because the output callback takes the same mutex and
        // would block if it ran inside that call.
        const std::lock_guard lock(counting_->mutex);
        counting_->counts.totalEncodeTime += now() - began;
    }
    // Asks the track to move just once; from then on H.265 frames are dropped at the top until it
    // reports another codec, and `ready` then swaps the encoder.
    if (result == VideoEncoder::codecFallback && *codec == VideoCodec::h265 && !fellBack_) {
        fellBack_ = true;
        track_->fallBack();
    }
}

} // namespace orvanta
