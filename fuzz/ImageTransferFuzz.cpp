// Feeds the clipboard channel's receiver frames cut from arbitrary bytes: each frame is a kind
// byte (its low bit set for a binary frame), a two-byte little-endian length and that many bytes
// (fewer at the end of the input). It must never crash, every image it answers must hold exactly
// the bytes its header declared, namely the binary frames that followed that header, and every
// drop must give one of the five reasons.
#include "OrvantaKit/clipboard/ImageTransfer.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace orvanta;

namespace {

// What the receiver should be holding, worked out from the frames alone.
struct Expected {
    std::optional<ImageMessage::Start> header;
    Bytes bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ImageTransfer transfer;
    Expected expected;
    for (std::size_t at = 0; at < size;) {
        const bool isBinary = (data[at] & 1) != 0;
        std::size_t length = 0;
        if (at + 1 < size)
            length = data[at + 1];
        if (at + 2 < size)
            length |= static_cast<std::size_t>(data[at + 2]) << 8;
        at = std::min(size, at + 3);
        length = std::min(length, size - at);
        const ByteView frame(data + at, length);
        at += length;

        if (!isBinary) {
            expected = {};
            try {
                const auto message = WireCodec::decodeImage(frame);
                if (const auto* start = message.as<ImageMessage::Start>())
                    expected.header = *start;
            } catch (const OrvantaError&) {
            }
        } else if (expected.header) {
            expected.bytes.insert(expected.bytes.end(), frame.begin(), frame.end());
        }

        const auto received = transfer.receive(frame, isBinary, WireLimits::imageBytes);
        if (!received)
            continue;
        if (const auto* dropped = std::get_if<ImageTransfer::Dropped>(&*received)) {
            const auto& reasons = ImageTransfer::dropReasons;
            if (std::find(reasons.begin(), reasons.end(), dropped->reason) == reasons.end())
                std::abort();
            // Whatever the header promised is gone once a chunk overran it.
            if (isBinary)
                expected = {};
            continue;
        }
        const auto& image = std::get<ImageTransfer::Image>(*received);
        if (!expected.header || image.format != expected.header->format ||
            static_cast<std::int64_t>(image.bytes.size()) != expected.header->bytes ||
            image.bytes != expected.bytes)
            std::abort();
        expected = {};
    }
    return 0;
}
