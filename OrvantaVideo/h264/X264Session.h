#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaVideo/frame/VideoFrame.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

struct x264_t;
struct x264_param_t;
struct x264_picture_t;

namespace orvanta {

// The H.264 compression session on libx264, as a browser decodes it: constrained baseline, NV12
// in directly, start-code output with the SPS and PPS in front of every IDR, real time without
// frame reordering (ultrafast, zero latency: sliced threads, so each frame comes out of its own
// encode call), key frames only when forced or after 7200 frames, BT.709 primaries and transfer
// with the matrix the frames were converted with, the peak over any second held to 1.5 times the
// average rate. One thread at a time (the encoder's).
class X264Session {
public:
    class Fault : public std::exception {
    public:
        explicit Fault(std::string text) : text_(std::move(text)) {}
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        std::string text_;
    };

    struct Output {
        Bytes accessUnit;
        bool keyFrame = false;
    };

    // Throws `Fault`.
    X264Session(int width, int height, std::uint32_t bitrateKbit, std::uint32_t framesPerSecond,
                ColourMatrix matrix = ColourMatrix::bt709);
    ~X264Session();
    X264Session(const X264Session&) = delete;
    X264Session& operator=(const X264Session&) = delete;

    // One frame of the session's size; its access unit, or none when libx264 held it back.
    // Throws `Fault` when libx264 fails or the frame does not fit.
    std::optional<Output> encode(const VideoFrame& frame, bool forceKeyFrame);
    // libx264 takes a new rate on the fly.
    void setRates(std::uint32_t bitrateKbit, std::uint32_t framesPerSecond);

    int width() const { return width_; }
    int height() const { return height_; }

    // The parameters a session opens with, for the benchmark's raw loop; throws `Fault`.
    static void parameters(x264_param_t& param, int width, int height, std::uint32_t bitrateKbit,
                           std::uint32_t framesPerSecond,
                           ColourMatrix matrix = ColourMatrix::bt709);

    // The frame's NV12 planes as libx264's input picture, without a copy; the frame must outlive
    // it.
    static void fillPicture(x264_picture_t& picture, const VideoFrame& frame, std::int64_t pts);

private:
    const int width_;
    const int height_;
    std::unique_ptr<x264_param_t> param_;
    x264_t* encoder_ = nullptr;
    std::int64_t frames_ = 0;
};

} // namespace orvanta
