#pragma once

#include "platform/desktop/CaptureService.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvanta {

// NV12 pictures a capture stream lends out. A picture goes back to the pool when its last
// reference drops, from whichever thread drops it; while every one is out, take() answers none
// and the stream skips or waits, as a full capture queue would. Any thread.
class PicturePool : public std::enable_shared_from_this<PicturePool> {
public:
    struct Buffer {
        std::vector<std::uint8_t> bytes;
        CapturedPicture picture;
    };

    PicturePool(int width, int height, int depth) : width_(width), height_(height), depth_(depth) {}

    // A picture to draw into; none while every one is out.
    std::shared_ptr<Buffer> take() {
        std::unique_ptr<Buffer> buffer;
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                buffer = std::move(free_.back());
                free_.pop_back();
            } else if (made_ < depth_) {
                ++made_;
                buffer = make();
            } else {
                return nullptr;
            }
        }
        return std::shared_ptr<Buffer>(buffer.release(), [weak = weak_from_this()](Buffer* back) {
            std::unique_ptr<Buffer> owned(back);
            if (const auto pool = weak.lock()) {
                std::lock_guard lock(pool->mutex_);
                pool->free_.push_back(std::move(owned));
            }
        });
    }

private:
    std::unique_ptr<Buffer> make() const {
        auto buffer = std::make_unique<Buffer>();
        const int chromaWidth = (width_ + 1) / 2;
        const int chromaHeight = (height_ + 1) / 2;
        const std::size_t lumaBytes = static_cast<std::size_t>(width_) * height_;
        buffer->bytes.resize(lumaBytes + static_cast<std::size_t>(chromaWidth) * 2 * chromaHeight);
        buffer->picture = CapturedPicture{
            width_,         height_, buffer->bytes.data(), width_, buffer->bytes.data() + lumaBytes,
            chromaWidth * 2};
        return buffer;
    }

    const int width_;
    const int height_;
    const int depth_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Buffer>> free_;
    int made_ = 0;
};

} // namespace orvanta
