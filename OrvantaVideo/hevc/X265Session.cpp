/*
 * Turns video frames into H.265 NAL units with libx265, a frame going in and its units coming out
 * within one call. The constructor and `setRates` both go through `open`, which starts an encoder
 * and reads its parameter sets before replacing the running one. `encode` splits the chroma, hands
 * over the planes and passes the output through `readEncoded`, which completes key frames with the
 * stored sets. One mutex orders these calls, so `invalidate` waits for a running encode and frames
 * submitted afterwards are refused.
 */
#include "OrvantaVideo/hevc/X265Session.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/video/EncoderPace.h"
#include "OrvantaVideo/frame/PixelConversion.h"
#include "OrvantaVideo/hevc/HEVCBitstream.h"

#include <x265.h>

#include <cmath>
#include <cstdlib>

namespace orvanta {

using EncoderPace::bt709;
using EncoderPace::keyFrameInterval;
using EncoderPace::peakKbit;

namespace {

// Copies the payloads out because libx265 owns them and may reuse the memory at the next call on
// the encoder.
Bytes joinedPayloads(const x265_nal* nals, std::uint32_t count) {
    Bytes bytes;
    for (std::uint32_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    return bytes;
}

} // namespace

X265Session::Fault X265Session::Fault::unavailable(std::int32_t status) {
    return Fault("unavailable(" + std::to_string(status) + ")");
}

X265Session::Fault X265Session::Fault::refused(std::string what, std::int32_t status) {
    return Fault("refused(\"" + what + "\", " + std::to_string(status) + ")");
}

X265Session::Parameters X265Session::parameters(int width, int height, std::uint32_t bitrateKbit,
                                                std::uint32_t framesPerSecond,
                                                ColourMatrix matrix) {
    Parameters p(x265_param_alloc(), &x265_param_free);
    if (!p)
        throw Fault::unavailable(frameRefused);
    // Has to come before the other settings: it fills in the whole structure and would overwrite
    // them.
    if (x265_param_default_preset(p.get(), "ultrafast", "zerolatency") < 0)
        throw Fault::refused("preset ultrafast, tune zerolatency", frameRefused);
    p->logLevel = X265_LOG_NONE;
    p->sourceWidth = width;
    p->sourceHeight = height;
    p->fpsNum = std::max(framesPerSecond, 1u);
    p->fpsDenom = 1;
    p->internalCsp = X265_CSP_I420;
    p->internalBitDepth = 8;
    // One frame in the encoder at a time: its output comes out of its own encode call.
    p->frameNumThreads = 1;
    // B-frames and look-ahead would both hold frames back, and `encode` takes a call without
    // output for a dropped frame.
    p->bframes = 0;
    p->lookaheadDepth = 0;
    // Length-prefixed units, parameter sets read once and put in front of key frames by us.
    p->bAnnexB = 0;
    p->bRepeatHeaders = 0;
    p->bEmitInfoSEI = 0;
    // Closed GOPs, so every key frame is an IDR a decoder can start from.
    p->bOpenGOP = 0;
    p->keyframeMax = keyFrameInterval;
    // No key frames at scene changes, so they come only when forced or at `keyframeMax`.
    p->scenecutThreshold = 0;
    p->rc.rateControlMode = X265_RC_ABR;
    p->rc.bitrate = static_cast<int>(bitrateKbit);
    p->rc.vbvMaxBitrate = peakKbit(bitrateKbit);
    // A buffer as large as the peak rate holds one second of it.
    p->rc.vbvBufferSize = peakKbit(bitrateKbit);
    // The range and colour values below reach the stream only with their present flags set.
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.bEnableVideoFullRangeFlag = 0;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = bt709;
    p->vui.transferCharacteristics = bt709;
    p->vui.matrixCoeffs = matrixCoefficients(matrix);
    if (x265_param_apply_profile(p.get(), "main") < 0)
        throw Fault::refused("profile main", frameRefused);
    return p;
}

X265Session::X265Session(int width, int height, ColourMatrix matrix)
    : width_(width), height_(height), matrix_(matrix), parameters_(nullptr, &x265_param_free) {
    if (width <= 0 || height <= 0)
        throw Fault::unavailable(frameRefused);
    // Rounds up so that an odd size keeps its last chroma column and row: 320 × 180 needs 160 × 90
    // = 14400 bytes a plane, and a width of 5 needs 3 a row.
    const auto chroma =
        static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
    cb_.resize(chroma);
    cr_.resize(chroma);
    open(openingBitrateKbit, openingFramerate);
}

X265Session::~X265Session() {
    invalidate();
}

// Apart from the constructor, callers hold the lock. A throw leaves the running encoder, its rates
// and its headers as they were.
void X265Session::open(std::uint32_t bitrateKbit, std::uint32_t framesPerSecond) {
    auto parameters =
        X265Session::parameters(width_, height_, bitrateKbit, framesPerSecond, matrix_);
    x265_encoder* encoder = x265_encoder_open(parameters.get());
    if (encoder == nullptr)
        throw Fault::unavailable(frameRefused);
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    std::vector<Bytes> headers;
    // Nothing owns the new encoder yet, so each way out by exception has to close it.
    try {
        if (x265_encoder_headers(encoder, &nals, &count) < 0)
            throw Fault::refused("stream headers", frameRefused);
        headers = HEVCBitstream::parameterSets(
            HEVCBitstream::splitLengthPrefixed(joinedPayloads(nals, count)));
    } catch (const HEVCBitstream::Refusal& refusal) {
        x265_encoder_close(encoder);
        throw Fault::refused("stream headers: " + refusal.text(), frameRefused);
    } catch (...) {
        x265_encoder_close(encoder);
        throw;
    }
    // The new encoder has proved itself, so the old one can go.
    close();
    encoder_ = encoder;
    picture_ = x265_picture_alloc();
    // Takes the bit depth and colour layout from the parameters, so it runs before they are moved
    // away.
    x265_picture_init(parameters.get(), picture_);
    parameters_ = std::move(parameters);
    headers_ = std::move(headers);
    bitrateKbit_ = bitrateKbit;
    framerate_ = framesPerSecond;
}

// Frees only the picture structure, not the planes it points to. The pointers are nulled so that a
// second call does nothing.
void X265Session::close() {
    if (picture_ != nullptr)
        x265_picture_free(picture_);
    picture_ = nullptr;
    if (encoder_ != nullptr)
        x265_encoder_close(encoder_);
    encoder_ = nullptr;
}

void X265Session::invalidate() {
    const std::lock_guard lock(mutex_);
    // Set here and not in `close`, which a reopening also calls: this is what makes the end final.
    closed_ = true;
    close();
}

std::uint32_t X265Session::bitrateKbit() const {
    const std::lock_guard lock(mutex_);
    return bitrateKbit_;
}

void X265Session::setRates(std::uint32_t bitrateKbit, std::uint32_t framesPerSecond) {
    const std::lock_guard lock(mutex_);
    // Ignoring a zero rate also keeps `bitrateKbit_` from becoming a zero divisor below.
    if (closed_ || bitrateKbit == 0)
        return;
    // Measured from the rate the encoder runs at, not the last one asked for, so small moves add
    // up. From 8000, 10000 is a move of 0.25 and stays; a later 10100 is 0.2625 and reopens. A
    // changed frame rate reopens at any size.
    const double move = std::abs(static_cast<double>(bitrateKbit) - bitrateKbit_) / bitrateKbit_;
    const std::uint32_t framerate = std::max(framesPerSecond, 1u);
    if (move <= reopenAbove && framerate == framerate_)
        return;
    // After a refusal the old encoder carries on at its old rate, and asking again tries again.
    try {
        open(bitrateKbit, framerate);
    } catch (const Fault& fault) {
        Log::line("video: the H.265 encoder refused " + std::to_string(bitrateKbit) +
                  " kbit/s at " + std::to_string(framerate) + " frames a second: " + fault.text());
    }
}

// The completion runs with the lock held, so it must not call back into the session's locking
// methods. A frame refused with a non-zero status gets no completion.
std::int32_t X265Session::encode(const std::shared_ptr<const VideoFrame>& frame,
                                 std::int64_t presentationNs, bool forceKeyFrame,
                                 Completion completion) {
    const std::lock_guard lock(mutex_);
    if (closed_ || encoder_ == nullptr)
        return sessionClosed;
    // The chroma buffers are sized for the session's own dimensions, so a larger frame would
    // overrun them in the split.
    if (frame == nullptr || frame->width() != width_ || frame->height() != height_)
        return frameRefused;
    const int chromaStride = frame->chromaWidth();
    PixelConversion::splitChroma(*frame, cb_.data(), chromaStride, cr_.data(), chromaStride);
    // The luma plane is passed without a copy; the cast is needed because libx265's picture takes
    // non-const pointers, though it only reads them.
    picture_->planes[0] = const_cast<std::uint8_t*>(frame->lumaData());
    picture_->planes[1] = cb_.data();
    picture_->planes[2] = cr_.data();
    picture_->stride[0] = frame->lumaStride();
    picture_->stride[1] = chromaStride;
    picture_->stride[2] = chromaStride;
    // A plain count that keeps rising across reopenings, since `open` leaves it alone.
    picture_->pts = frames_++;
    picture_->userData = nullptr;
    picture_->sliceType = forceKeyFrame ? X265_TYPE_IDR : X265_TYPE_AUTO;
    (void)presentationNs;

    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_encode(encoder_, &nals, &count, picture_, nullptr) < 0)
        return frameRefused;
    if (count == 0) {
        completion(0, std::nullopt);
        return 0;
    }
    try {
        completion(0, readEncoded(joinedPayloads(nals, count)));
    } catch (const HEVCBitstream::Refusal& refusal) {
        Log::line("video: the H.265 encoder's output didn't read: " + refusal.text());
        completion(outputUnreadable, std::nullopt);
    }
    return 0;
}

// An IDR that came alone leaves as the stored sets followed by the IDR; other frames pass
// unchanged. The stored sets are copied, as the next key frame needs them again, while the units
// are moved.
std::vector<Bytes> X265Session::readEncoded(ByteView bytes) const {
    auto units = HEVCBitstream::splitLengthPrefixed(bytes);
    if (!HEVCBitstream::containsIDR(units) || !HEVCBitstream::parameterSets(units).empty())
        return units;
    std::vector<Bytes> withSets = headers_;
    withSets.insert(withSets.end(), std::make_move_iterator(units.begin()),
                    std::make_move_iterator(units.end()));
    return withSets;
}

} // namespace orvanta
