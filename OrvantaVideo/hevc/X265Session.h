#pragma once

#include "OrvantaVideo/hevc/HEVCSession.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct x265_param;
struct x265_encoder;
struct x265_picture;

namespace orvanta {

// The H.265 compression session on libx265: Main 8-bit 4:2:0, real time without frame reordering
// (ultrafast, zero latency, one frame thread, so each frame's output comes out of its own encode
// call), key frames only when forced or after 7200 frames, BT.709 primaries and transfer with the
// matrix the frames were converted with, rate control at an average bit rate with the peak over any
// second held to 1.5 times it. Its output is read as the hardware session's would be:
// length-prefixed units, with the stream's parameter sets put in front of a key frame that lacks
// them. Software, so `usesHardware` is false.
//
// The owner (the H.265 encoder) calls `encode` and `setRates` from its encoder thread, one at a
// time; `invalidate` may come from the closing queue meanwhile, so one lock orders them. The
// completion runs on the calling thread, inside `encode`.
class X265Session final : public HEVCSession {
public:
    // Why a session could not be made.
    class Fault : public std::exception {
    public:
        // libx265 would not open an encoder with these parameters (a size it cannot do).
        static Fault unavailable(std::int32_t status);
        // A parameter or a read step was refused; the text names it.
        static Fault refused(std::string what, std::int32_t status);

        // "unavailable(-1)", "refused(\"main profile\", -1)".
        const std::string& text() const { return text_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        explicit Fault(std::string text) : text_(std::move(text)) {}
        std::string text_;
    };

    // The status of a frame refused on submit: not the session's size, or libx265 failed.
    static constexpr std::int32_t frameRefused = -1;
    // The status of a frame submitted after `invalidate`.
    static constexpr std::int32_t sessionClosed = -12903;
    // The status a completion reports when the output could not be read.
    static constexpr std::int32_t outputUnreadable = -12912;
    // The rate a session opens at, until it is told one.
    static constexpr std::uint32_t openingBitrateKbit = 8000;
    static constexpr std::uint32_t openingFramerate = 60;
    // libx265 3.5 answers a rate reconfiguration with success and keeps its old rate; a move
    // larger than this reopens the encoder (its next frame an IDR) at the new rate instead.
    static constexpr double reopenAbove = 0.25;

    // Throws `Fault`.
    X265Session(int width, int height, ColourMatrix matrix = ColourMatrix::bt709);
    ~X265Session() override;
    X265Session(const X265Session&) = delete;
    X265Session& operator=(const X265Session&) = delete;

    std::int32_t encode(const std::shared_ptr<const VideoFrame>& frame, std::int64_t presentationNs,
                        bool forceKeyFrame, Completion completion) override;
    void setRates(std::uint32_t bitrateKbit, std::uint32_t framesPerSecond) override;
    void invalidate() override;
    bool usesHardware() const override { return false; }

    int width() const { return width_; }
    int height() const { return height_; }
    // The rate the encoder runs at now.
    std::uint32_t bitrateKbit() const;

    // The parameters a session of this size and rate opens with, for the benchmark's raw loop;
    // throws `Fault`.
    using Parameters = std::unique_ptr<x265_param, void (*)(x265_param*)>;
    static Parameters parameters(int width, int height, std::uint32_t bitrateKbit,
                                 std::uint32_t framesPerSecond,
                                 ColourMatrix matrix = ColourMatrix::bt709);

private:
    void open(std::uint32_t bitrateKbit, std::uint32_t framesPerSecond);
    void close();
    std::vector<Bytes> readEncoded(ByteView bytes) const;

    const int width_;
    const int height_;
    const ColourMatrix matrix_;
    mutable std::mutex mutex_;
    x265_encoder* encoder_ = nullptr;
    x265_picture* picture_ = nullptr;
    Parameters parameters_;
    std::uint32_t bitrateKbit_ = 0;
    std::uint32_t framerate_ = 0;
    std::vector<Bytes> headers_;
    // The chroma planes libx265 reads: it misreads NV12, so the capture's interleaved plane is
    // split into these.
    Bytes cb_;
    Bytes cr_;
    std::int64_t frames_ = 0;
    bool closed_ = false;
};

} // namespace orvanta
