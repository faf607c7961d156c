/*
 * Checks and builds NV12 frames. The constructor wraps planes someone else laid out and holds
 * their storage; `allocate` lays both planes out in one buffer and goes through that same
 * constructor.
 */
#include "OrvantaVideo/frame/VideoFrame.h"

#include <stdexcept>
#include <vector>

namespace orvanta {

VideoFrame::VideoFrame(int width, int height, Plane luma, Plane chroma, std::int64_t timestampNs,
                       std::shared_ptr<void> storage, ColourMatrix matrix)
    : width_(width), height_(height), luma_(luma), chroma_(chroma), timestampNs_(timestampNs),
      storage_(std::move(storage)), matrix_(matrix) {
    if (width <= 0 || height <= 0 || luma.data == nullptr || chroma.data == nullptr ||
        luma.stride < width || chroma.stride < chromaWidth() * 2)
        throw std::invalid_argument("not an NV12 picture");
}

std::shared_ptr<VideoFrame> VideoFrame::allocate(int width, int height, std::int64_t timestampNs,
                                                 ColourMatrix matrix) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("not an NV12 picture");
    // Bytes, not pairs: width 5 gives 3 pairs, so 6 bytes a row.
    const int chromaStride = (width + 1) / 2 * 2;
    const auto lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto chromaBytes =
        static_cast<std::size_t>(chromaStride) * static_cast<std::size_t>((height + 1) / 2);
    // One block, luma first: 5×3 takes 15 + 6×2 = 27 bytes.
    auto storage = std::make_shared<std::vector<std::uint8_t>>(lumaBytes + chromaBytes);
    // Taken before `storage` is moved away below; moving the shared pointer leaves the bytes where
    // they are, so `base` stays valid.
    std::uint8_t* base = storage->data();
    return std::make_shared<VideoFrame>(width, height, Plane{base, width},
                                        Plane{base + lumaBytes, chromaStride}, timestampNs,
                                        std::move(storage), matrix);
}

} // namespace orvanta
