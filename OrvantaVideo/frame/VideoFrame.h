#pragma once

#include "OrvantaKit/media/ColourMatrix.h"

#include <cstdint>
#include <memory>

namespace orvanta {

// One picture in NV12: a full-size luma plane, then one plane of interleaved Cb and Cr samples at
// half the size each way (odd sides round up), limited range, converted with the matrix the frame
// names (BT.709 unless its maker says otherwise). The capture makes frames and
// the encoders and decoders pass them on, shared and never changed once shared:
// `std::shared_ptr<const VideoFrame>`. The planes live in storage the frame keeps alive, so a
// pooled buffer goes back to its pool only when the last reference drops. Any thread.
class VideoFrame {
public:
    struct Plane {
        std::uint8_t* data = nullptr;
        int stride = 0;
    };

    // A frame over planes that `storage` keeps alive. Sides must be positive and each stride at
    // least the plane's row in bytes.
    VideoFrame(int width, int height, Plane luma, Plane chroma, std::int64_t timestampNs,
               std::shared_ptr<void> storage, ColourMatrix matrix = ColourMatrix::bt709);

    // A frame with storage of its own, rows packed, its contents unset until its maker fills them.
    static std::shared_ptr<VideoFrame> allocate(int width, int height, std::int64_t timestampNs,
                                                ColourMatrix matrix = ColourMatrix::bt709);

    int width() const { return width_; }
    int height() const { return height_; }
    // Chroma samples a row (Cb-Cr pairs) and rows.
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }
    // When the picture was taken, in nanoseconds on the monotonic clock.
    std::int64_t timestampNs() const { return timestampNs_; }
    ColourMatrix matrix() const { return matrix_; }

    const std::uint8_t* lumaData() const { return luma_.data; }
    int lumaStride() const { return luma_.stride; }
    const std::uint8_t* chromaData() const { return chroma_.data; }
    int chromaStride() const { return chroma_.stride; }

    // For the frame's maker, before it shares the frame.
    std::uint8_t* lumaData() { return luma_.data; }
    std::uint8_t* chromaData() { return chroma_.data; }

    // One pixel's samples, for tests and checks.
    std::uint8_t lumaAt(int x, int y) const { return luma_.data[y * luma_.stride + x]; }
    std::uint8_t cbAt(int x, int y) const {
        return chroma_.data[y / 2 * chroma_.stride + x / 2 * 2];
    }
    std::uint8_t crAt(int x, int y) const {
        return chroma_.data[y / 2 * chroma_.stride + x / 2 * 2 + 1];
    }

private:
    int width_;
    int height_;
    Plane luma_;
    Plane chroma_;
    std::int64_t timestampNs_;
    std::shared_ptr<void> storage_;
    ColourMatrix matrix_;
};

} // namespace orvanta
