#pragma once

#include "OrvantaKit/clipboard/ImageMessage.h"
#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvanta {

// Both directions of one clipboard channel: an outgoing image cut into a header and chunks paced
// by the channel's buffer, and incoming frames put back together into a whole image or a reason
// for dropping it. A value; the session peer keeps one on the main thread.
class ImageTransfer {
public:
    // The largest binary frame.
    static constexpr std::size_t chunkSize = 16'384;
    // No chunk is cut while the channel holds this much unsent: a large image is handed over only
    // as the send buffer drains.
    static constexpr std::size_t bufferedCeiling = WireLimits::imageSendBuffer;

    using Format = ImageMessage::Format;

    // One frame to send: a JSON header as a text frame, or a chunk of image bytes as a binary
    // one. A chunk is a view of the image the transfer holds, which it keeps alive; copying a
    // frame copies no bytes.
    class Frame {
    public:
        Frame(std::shared_ptr<const Bytes> source, ByteView data, bool isBinary)
            : source_(std::move(source)), data_(data), isBinary_(isBinary) {}
        static Frame text(Bytes json);

        ByteView data() const { return data_; }
        bool isBinary() const { return isBinary_; }

        bool operator==(const Frame& other) const;

    private:
        std::shared_ptr<const Bytes> source_;
        ByteView data_;
        bool isBinary_;
    };

    struct Image {
        Format format = Format::png;
        Bytes bytes;
        bool operator==(const Image&) const = default;
    };
    struct Dropped {
        std::string reason; // one of `dropReasons`
        bool operator==(const Dropped&) const = default;
    };
    using Received = std::variant<Image, Dropped>;

    // Why an incoming image was dropped, for the receiver's log line.
    static constexpr std::string_view unreadable = "a message this build can't read";
    static constexpr std::string_view impossibleSize = "an image of a size it can't be";
    static constexpr std::string_view newBeforeComplete =
        "a new image before the last was complete";
    static constexpr std::string_view noImageBegun = "bytes with no image begun";
    static constexpr std::string_view overrun = "more bytes than it declared";
    static constexpr std::array<std::string_view, 5> dropReasons = {
        unreadable, impossibleSize, newBeforeComplete, noImageBegun, overrun};

    // --- Sending

    // The frames to send now, in order: a cancel when an image was still going out, the header,
    // then the chunks the channel takes below `bufferedCeiling`.
    std::vector<Frame> startSending(Format format, Bytes bytes, std::size_t buffered);
    // The further chunks to send now that the channel holds `buffered` bytes unsent.
    std::vector<Frame> nextFrames(std::size_t buffered);
    // The cancel frame, when an image is going out.
    std::optional<Frame> cancelSending();
    bool isSending() const { return outgoing_ != nullptr; }
    // How much of the outgoing image has left the channel, 0 to 1; none when nothing goes out.
    std::optional<double> sentFraction(std::size_t buffered) const;

    // --- Receiving

    // Takes one frame from the channel. Answers a whole image, a drop with its reason, or nothing
    // while nothing is complete or to report. Each refusal is reported once; the chunks that
    // follow it are dropped silently until the next text frame. An image's bytes grow as its
    // chunks arrive: what a header declares is never set aside in advance.
    std::optional<Received> receive(ByteView bytes, bool isBinary, std::size_t sizeLimit);

    // --- Checks of a received image, and resets

    // A token for a check of a received image, when none runs.
    std::optional<std::uint64_t> beginCheck();
    // Ends the check of this token, if it runs; whether nothing was reset since it began.
    bool endCheck(std::uint64_t token);
    // Forgets both directions' images; checks begun before are stale from now on.
    void reset();

private:
    struct Incoming {
        Format format;
        std::size_t expected;
        Bytes data;
    };

    std::shared_ptr<const Bytes> outgoing_; // held once; chunks are views of it
    std::size_t cut_ = 0;                   // bytes of `outgoing_` already in frames
    std::optional<Incoming> incoming_;
    bool skipping_ = false;
    std::optional<std::uint64_t> checking_;
    std::uint64_t generation_ = 0; // wraps
};

} // namespace orvanta
