/*
 * Wraps one libx264 encoder. The parameters are filled once, kept for the session's life and
 * edited in place when rates change. Each frame is lent to libx264 without a copy, and the output
 * is copied out before the next call can overwrite it. Failures to open or encode become `Fault`.
 */
#include "OrvantaVideo/h264/X264Session.h"

#include "OrvantaKit/video/EncoderPace.h"

#include <x264.h>

#include <algorithm>

namespace orvanta {

using EncoderPace::bt709;
using EncoderPace::keyFrameInterval;
using EncoderPace::peakKbit;

void X264Session::parameters(x264_param_t& param, int width, int height, std::uint32_t bitrateKbit,
                             std::uint32_t framesPerSecond, ColourMatrix matrix) {
    // The preset fills the whole structure, so it must come first; run later it would wipe the
    // settings below.
    if (x264_param_default_preset(&param, "ultrafast", "zerolatency") < 0)
        throw Fault("libx264 has no ultrafast zerolatency preset");
    param.i_log_level = X264_LOG_NONE;
    param.i_width = width;
    param.i_height = height;
    param.i_csp = X264_CSP_NV12;
    // Keeps the rate's numerator above zero when the caller passes 0.
    param.i_fps_num = std::max(framesPerSecond, 1u);
    param.i_fps_den = 1;
    param.i_keyint_max = keyFrameInterval;
    // No key frames at scene cuts: they would be large and come unasked whenever the picture
    // changes at once.
    param.i_scenecut_threshold = 0;
    // The parameter sets go out again with each key frame, so a decoder can start at any of them.
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = static_cast<int>(bitrateKbit);
    param.rc.i_vbv_max_bitrate = peakKbit(bitrateKbit);
    // A buffer as large as one second at the peak rate: for 4000 kbit/s the peak is 6000, and so
    // is the buffer in kbit.
    param.rc.i_vbv_buffer_size = peakKbit(bitrateKbit);
    param.vui.b_fullrange = 0;
    param.vui.i_colorprim = bt709;
    param.vui.i_transfer = bt709;
    param.vui.i_colmatrix = matrixCoefficients(matrix);
    // Applied last, so that the profile's limits hold over everything set above.
    if (x264_param_apply_profile(&param, "baseline") < 0)
        throw Fault("libx264 has no baseline profile");
}

X264Session::X264Session(int width, int height, std::uint32_t bitrateKbit,
                         std::uint32_t framesPerSecond, ColourMatrix matrix)
    : width_(width), height_(height), param_(std::make_unique<x264_param_t>()) {
    if (width <= 0 || height <= 0)
        throw Fault("no picture of that size");
    parameters(*param_, width, height, bitrateKbit, framesPerSecond, matrix);
    encoder_ = x264_encoder_open(param_.get());
    // The destructor doesn't run when the constructor throws, but `param_` frees itself and there
    // is no encoder to close.
    if (encoder_ == nullptr)
        throw Fault("libx264 would not open at " + std::to_string(width) + "×" +
                    std::to_string(height));
}

X264Session::~X264Session() {
    if (encoder_ != nullptr)
        x264_encoder_close(encoder_);
}

void X264Session::setRates(std::uint32_t bitrateKbit, std::uint32_t framesPerSecond) {
    // A bit rate of 0 leaves both the old bit rate and the old frame rate in force.
    if (bitrateKbit == 0)
        return;
    param_->rc.i_bitrate = static_cast<int>(bitrateKbit);
    // Peak and buffer move with the average, so their ratio to it stays as at the opening.
    param_->rc.i_vbv_max_bitrate = peakKbit(bitrateKbit);
    param_->rc.i_vbv_buffer_size = peakKbit(bitrateKbit);
    param_->i_fps_num = std::max(framesPerSecond, 1u);
    x264_encoder_reconfig(encoder_, param_.get());
}

void X264Session::fillPicture(x264_picture_t& picture, const VideoFrame& frame, std::int64_t pts) {
    // Sets the defaults first, so fields not named below hold no stray values.
    x264_picture_init(&picture);
    picture.img.i_csp = X264_CSP_NV12;
    picture.img.i_plane = 2;
    // libx264's plane pointers aren't const, though it only reads the input; a shared frame stays
    // unchanged.
    picture.img.plane[0] = const_cast<std::uint8_t*>(frame.lumaData());
    picture.img.i_stride[0] = frame.lumaStride();
    picture.img.plane[1] = const_cast<std::uint8_t*>(frame.chromaData());
    picture.img.i_stride[1] = frame.chromaStride();
    picture.i_pts = pts;
}

std::optional<X264Session::Output> X264Session::encode(const VideoFrame& frame,
                                                       bool forceKeyFrame) {
    if (frame.width() != width_ || frame.height() != height_)
        throw Fault("a " + std::to_string(frame.width()) + "×" + std::to_string(frame.height()) +
                    " frame in a " + std::to_string(width_) + "×" + std::to_string(height_) +
                    " session");
    x264_picture_t picture;
    // The time stamp is a plain frame count, 0, 1, 2 and so on, rising strictly as libx264
    // expects, whatever the capture times are.
    fillPicture(picture, frame, frames_++);
    // A forced key frame is an IDR, so nothing after it refers to earlier pictures. Otherwise
    // libx264 chooses, and its first frame is a key frame anyway.
    picture.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    // The units belong to libx264 and last only until its next call, hence the copy into `Output`.
    // `size` is the total of all their payloads.
    const int size = x264_encoder_encode(encoder_, &nals, &count, &picture, &out);
    if (size < 0)
        throw Fault("libx264 failed to encode");
    if (size == 0 || count == 0)
        return std::nullopt;
    // With start codes the units of one frame lie back to back in one buffer.
    return Output{Bytes(nals[0].p_payload, nals[0].p_payload + size), out.b_keyframe != 0};
}

} // namespace orvanta
