/*
 * Draws a sliding grey gradient and encodes it in memory, one picture at a time, into a list of
 * access units. The codec argument picks one of two encoder paths, which share the painter, the
 * frame rate and the key frame spacing. Each path sets its parameters, opens an encoder, feeds it
 * pictures with rising timestamps and copies out what comes back. An encoder that will not open
 * ends the call with std::runtime_error.
 */
#include "tools/testdevice/TestFrames.h"

#include <x264.h>
#include <x265.h>

#include <cstdint>
#include <stdexcept>

namespace orvanta::testdevice {
namespace {

constexpr int framesPerSecond = 30;
// A key frame every second, so a decoder that joins late has something to start from.
constexpr int keyFrameInterval = framesPerSecond;

// A diagonal ramp that slides by three values a frame.
void paint(std::uint8_t* luma, int stride, int width, int height, int frame) {
    // The cast keeps the low eight bits, so the ramp wraps: x 200, y 100 in frame 10 gives 330,
    // stored as 74. Rows are stepped by stride, which may be larger than width.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            luma[y * stride + x] = static_cast<std::uint8_t>(x + y + frame * 3);
}

std::vector<Bytes> withX265(int count, int width, int height) {
    x265_param* param = x265_param_alloc();
    x265_param_default_preset(param, "ultrafast", "zerolatency");
    param->sourceWidth = width;
    param->sourceHeight = height;
    param->fpsNum = framesPerSecond;
    param->fpsDenom = 1;
    param->internalCsp = X265_CSP_I420;
    param->internalBitDepth = 8;
    param->bRepeatHeaders = 1;
    param->bAnnexB = 1;
    param->keyframeMax = keyFrameInterval;
    param->logLevel = X265_LOG_NONE;
    if (x265_param_apply_profile(param, "main") != 0) {
        x265_param_free(param);
        throw std::runtime_error("x265 has no Main profile");
    }
    x265_encoder* encoder = x265_encoder_open(param);
    if (encoder == nullptr) {
        x265_param_free(param);
        throw std::runtime_error("x265 would not open");
    }
    x265_picture* picture = x265_picture_alloc();
    x265_picture_init(param, picture);
    Bytes luma(static_cast<std::size_t>(width * height));
    // One plane of neutral 128 serves as both U and V, as the picture has no colour. At 320x240 it
    // holds 160x120, or 19200 bytes; the halving expects even dimensions.
    Bytes chroma(static_cast<std::size_t>(width * height / 4), 128);
    picture->planes[0] = luma.data();
    picture->planes[1] = chroma.data();
    picture->planes[2] = chroma.data();
    picture->stride[0] = width;
    picture->stride[1] = width / 2;
    picture->stride[2] = width / 2;

    std::vector<Bytes> frames;
    // Joins all NAL units of one encode call, so a key frame's parameter sets stay in the same
    // element as its picture. The bytes are copied because the encoder reuses its output memory on
    // later calls.
    const auto collect = [&](x265_nal* nals, std::uint32_t nalCount) {
        Bytes unit;
        for (std::uint32_t i = 0; i < nalCount; ++i)
            unit.insert(unit.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        if (!unit.empty())
            frames.push_back(std::move(unit));
    };
    for (int frame = 0; frame < count; ++frame) {
        paint(luma.data(), width, width, height, frame);
        picture->pts = frame;
        x265_nal* nals = nullptr;
        std::uint32_t nalCount = 0;
        // Zero means the encoder has kept the picture for later and a negative result is an error;
        // neither adds an element.
        if (x265_encoder_encode(encoder, &nals, &nalCount, picture, nullptr) > 0)
            collect(nals, nalCount);
    }
    x265_nal* nals = nullptr;
    std::uint32_t nalCount = 0;
    // A null picture asks for the pictures still held inside; the loop ends once none is left.
    while (x265_encoder_encode(encoder, &nals, &nalCount, nullptr, nullptr) > 0)
        collect(nals, nalCount);
    // Releases only the picture structure; its planes point into the two local buffers, which free
    // themselves.
    x265_picture_free(picture);
    x265_encoder_close(encoder);
    x265_param_free(param);
    return frames;
}

std::vector<Bytes> withX264(int count, int width, int height) {
    x264_param_t param;
    x264_param_default_preset(&param, "ultrafast", "zerolatency");
    param.i_width = width;
    param.i_height = height;
    param.i_fps_num = framesPerSecond;
    param.i_fps_den = 1;
    param.i_csp = X264_CSP_I420;
    param.i_keyint_max = keyFrameInterval;
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    param.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&param, "baseline");
    x264_t* encoder = x264_encoder_open(&param);
    if (encoder == nullptr)
        throw std::runtime_error("x264 would not open");
    x264_picture_t picture;
    // Here the library allocates the planes, with strides of its own choosing, and
    // x264_picture_clean must release them.
    x264_picture_alloc(&picture, X264_CSP_I420, width, height);

    std::vector<Bytes> frames;
    for (int frame = 0; frame < count; ++frame) {
        paint(picture.img.plane[0], picture.img.i_stride[0], width, height, frame);
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < height / 2; ++y)
                std::fill_n(picture.img.plane[plane] + y * picture.img.i_stride[plane], width / 2,
                            std::uint8_t{128});
        picture.i_pts = frame;
        x264_nal_t* nals = nullptr;
        int nalCount = 0;
        x264_picture_t out;
        // The result is the size in bytes of the whole frame. No draining follows the loop, since
        // zerolatency turns off the lookahead and B-frames that would hold pictures back.
        const int size = x264_encoder_encode(encoder, &nals, &nalCount, &picture, &out);
        // With annexb the NAL payloads of one frame lie back to back.
        if (size > 0)
            frames.emplace_back(nals[0].p_payload, nals[0].p_payload + size);
    }
    x264_picture_clean(&picture);
    x264_encoder_close(encoder);
    return frames;
}

} // namespace

std::vector<Bytes> encodedFrames(VideoCodec codec, int count, int width, int height) {
    return codec == VideoCodec::h265 ? withX265(count, width, height)
                                     : withX264(count, width, height);
}

} // namespace orvanta::testdevice
