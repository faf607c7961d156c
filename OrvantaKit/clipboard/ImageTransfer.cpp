/*
 * Cuts an outgoing image into a header and chunks, and joins incoming frames into an image again.
 * `startSending` gives the header and the first chunks; `nextFrames` has to be called as the
 * channel drains, until the image is fully cut. On the receiving side a text frame starts or ends
 * an image, and binary frames fill it up to its declared size. The two directions share no state;
 * `reset` clears both.
 */
#include "OrvantaKit/clipboard/ImageTransfer.h"

#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <algorithm>
#include <limits>

namespace orvanta {

// The view stays valid after `source` is moved into the frame, because moving the pointer leaves
// the bytes where they are.
ImageTransfer::Frame ImageTransfer::Frame::text(Bytes json) {
    auto source = std::make_shared<const Bytes>(std::move(json));
    const ByteView data(*source);
    return Frame(std::move(source), data, false);
}

bool ImageTransfer::Frame::operator==(const Frame& other) const {
    return isBinary_ == other.isBinary_ &&
           std::equal(data_.begin(), data_.end(), other.data_.begin(), other.data_.end());
}

std::vector<ImageTransfer::Frame> ImageTransfer::startSending(Format format, Bytes bytes,
                                                              std::size_t buffered) {
    std::vector<Frame> frames;
    if (auto cancel = cancelSending())
        frames.push_back(std::move(*cancel));
    const auto size = static_cast<std::int64_t>(bytes.size());
    outgoing_ = std::make_shared<const Bytes>(std::move(bytes));
    cut_ = 0;
    frames.push_back(Frame::text(WireCodec::encodeImage(ImageMessage::Start{format, size})));
    for (auto& chunk : nextFrames(buffered))
        frames.push_back(std::move(chunk));
    return frames;
}

std::vector<ImageTransfer::Frame> ImageTransfer::nextFrames(std::size_t buffered) {
    std::vector<Frame> frames;
    if (!outgoing_)
        return frames;
    const ByteView image(*outgoing_);
    // The ceiling is tested before each cut, so a chunk begun just below it may pass it. With room
    // for all, an image of 40,000 bytes gives chunks of 16,384, 16,384 and 7,232.
    while (cut_ < image.size() && buffered < bufferedCeiling) {
        const std::size_t length = std::min(chunkSize, image.size() - cut_);
        frames.emplace_back(outgoing_, image.subspan(cut_, length), true);
        buffered += length;
        cut_ += length;
    }
    // Once all of it is cut the image belongs to the channel; the frames keep its bytes alive.
    if (cut_ == image.size()) {
        outgoing_.reset();
        cut_ = 0;
    }
    return frames;
}

std::optional<ImageTransfer::Frame> ImageTransfer::cancelSending() {
    if (!outgoing_)
        return std::nullopt;
    outgoing_.reset();
    cut_ = 0;
    return Frame::text(WireCodec::encodeImage(ImageMessage::Cancel{}));
}

std::optional<double> ImageTransfer::sentFraction(std::size_t buffered) const {
    if (!outgoing_)
        return std::nullopt;
    // Bytes cut but still buffered haven't left: with 32,768 cut and 16,384 buffered, an image of
    // 40,000 is at about 0.41. The comparison keeps the unsigned subtraction from wrapping.
    const double left = cut_ > buffered ? static_cast<double>(cut_ - buffered) : 0.0;
    const double size = outgoing_->empty() ? 1.0 : static_cast<double>(outgoing_->size());
    return left / size;
}

std::optional<ImageTransfer::Received> ImageTransfer::receive(ByteView bytes, bool isBinary,
                                                              std::size_t sizeLimit) {
    if (!isBinary) {
        const bool wasReceiving = incoming_.has_value();
        // Any text frame ends the image under way, even one that can't be read, and lifts the
        // silence after an earlier refusal.
        incoming_.reset();
        skipping_ = false;
        std::optional<ImageMessage> message;
        try {
            message.emplace(WireCodec::decodeImage(bytes));
        } catch (const OrvantaError&) {
            skipping_ = true;
            return Dropped{std::string(unreadable)};
        }
        const auto* start = message->as<ImageMessage::Start>();
        if (!start)
            return std::nullopt; // a cancel costs the partial image without a report
        if (start->bytes < 1 || static_cast<std::uint64_t>(start->bytes) > sizeLimit) {
            skipping_ = true;
            return Dropped{std::string(impossibleSize)};
        }
        incoming_ = Incoming{start->format, static_cast<std::size_t>(start->bytes), {}};
        // The report concerns the old image; the new one is already set up, so its chunks are
        // accepted.
        if (wasReceiving)
            return Dropped{std::string(newBeforeComplete)};
        return std::nullopt;
    }

    if (!incoming_) {
        if (skipping_)
            return std::nullopt;
        skipping_ = true;
        return Dropped{std::string(noImageBegun)};
    }
    // The subtraction can't wrap: an image that reaches `expected` is handed over and cleared at
    // once, so `data` is shorter here.
    if (bytes.size() > incoming_->expected - incoming_->data.size()) {
        incoming_.reset();
        skipping_ = true;
        return Dropped{std::string(overrun)};
    }
    incoming_->data.insert(incoming_->data.end(), bytes.begin(), bytes.end());
    if (incoming_->data.size() < incoming_->expected)
        return std::nullopt;
    Image image{incoming_->format, std::move(incoming_->data)};
    incoming_.reset();
    return image;
}

std::optional<std::uint64_t> ImageTransfer::beginCheck() {
    if (checking_)
        return std::nullopt;
    checking_ = generation_;
    return generation_;
}

bool ImageTransfer::endCheck(std::uint64_t token) {
    // A check begun before `reset` keeps its slot, holding off new ones until it ends here, and
    // then answers false.
    if (checking_ == token)
        checking_.reset();
    return token == generation_;
}

void ImageTransfer::reset() {
    outgoing_.reset();
    cut_ = 0;
    incoming_.reset();
    skipping_ = false;
    ++generation_; // unsigned: wraps
}

} // namespace orvanta
