/*
 * Feeds each access unit to a libavcodec session and hands on every picture it gives back, all
 * under one lock.
 */
#include "OrvantaVideo/h264/H264Decoder.h"

namespace orvanta {

void H264Decoder::setCallback(Callback callback) {
    const std::lock_guard lock(lock_);
    callback_ = std::move(callback);
}

int H264Decoder::startDecode(int) {
    return codecOK;
}

int H264Decoder::decode(const EncodedImage& image, std::int64_t renderTimeMs) {
    const std::lock_guard lock(lock_);
    try {
        // Opened on first use, so decoding after `release` starts a fresh session that needs a key
        // frame.
        if (decoding_ == nullptr)
            decoding_ = std::make_unique<LibavDecoding>(LibavDecoding::Codec::h264, Bytes{});
    } catch (const LibavDecoding::Fault&) {
        return codecError;
    }
    if (image.buffer.empty() || decoding_->send(image.buffer) < 0)
        return codecError;
    std::shared_ptr<const VideoFrame> picture;
    bool pictured = false;
    // Drains all ready pictures, with milliseconds turned into nanoseconds. The callback runs with
    // the lock held, so it must not call back into this decoder.
    while (decoding_->receive(picture, renderTimeMs * 1'000'000) == 0) {
        pictured = true;
        if (callback_)
            callback_(picture);
    }
    return pictured ? codecOK : codecError;
}

int H264Decoder::release() {
    const std::lock_guard lock(lock_);
    decoding_.reset();
    return codecOK;
}

} // namespace orvanta
