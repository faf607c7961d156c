#pragma once

#include "OrvantaKit/clipboard/ImageMessage.h"
#include "OrvantaKit/support/Bytes.h"

#include <QImage>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QImageReader;

namespace orvanta {

// Clipboard images as they cross the network: whatever the copied image's format, only a PNG or a
// JPEG of bounded pixels and bytes goes out (`encode`), and only a complete, genuine PNG or JPEG of
// the declared format is taken in (`decode`, `pasteRepresentations`). Pure functions over bytes,
// on Qt's image reader and writer; any thread (the host runs them on its clipboard queue).
struct ClipboardImage {
    using Format = ImageMessage::Format;

    struct Encoded {
        Format format = Format::png;
        Bytes data;
        bool operator==(const Encoded&) const = default;
    };

    // Qt decodes a whole PNG before it can scale it down: a copy above this many pixels is
    // refused before anything is decoded, so one copy's picture never takes more than 400 MB.
    // A 10,000 × 8,000 screenshot still goes.
    static constexpr double sourcePixelCap = 100'000'000;
    // Every picture is held at 8 bits a channel, 4 bytes a pixel, however deep its file.
    static constexpr double bytesPerPixel = 4;
    // The most one image costs at its peak, in bytes a pixel: the picture itself, what is made
    // of it (a smaller copy, the pasteboard's compressed TIFF, Qt's conversions in 16 MB slices)
    // and the file. A 50-megapixel image from a device costs at most 600 MB, not gigabytes.
    static constexpr double peakBytesPerPixel = 3 * bytesPerPixel;

    // The type identifier of each format ("public.png", "public.jpeg").
    static std::string typeIdentifier(Format format);
    // The bytes a complete file of the format ends with.
    static ByteView trailer(Format format);

    // The image made smaller to fit `maxPixels`, orientation applied, as a JPEG for photos
    // (quality 0.9, else 0.75) and a PNG for anything else. Throws OrvantaError::imageTooLarge
    // when no attempt fits `maxBytes` or the source is over `sourcePixelCap`, and
    // OrvantaError::notAnImage for whatever cannot be read or written.
    static Encoded encode(ByteView bytes, double maxPixels, std::size_t maxBytes);

    // The image in bytes that end with the format's trailer, whose content is that format, and
    // whose header declares at most `maxPixels`; decoded only once all of that holds.
    static std::optional<QImage> decode(Format format, ByteView bytes, double maxPixels);
    // The width and height the reader's image declares, when both are above 0.
    static std::optional<std::pair<int, int>> pixelSize(QImageReader& reader);
    static bool hasTrailer(ByteView bytes, ByteView trailer);

    // What the host pastes for a received image: the received bytes as they came under their
    // format's type, then a TIFF rendering (LZW-compressed, 8 bits a channel) as "public.tiff".
    // None when the bytes do not decode.
    static std::optional<std::vector<std::pair<std::string, Bytes>>>
    pasteRepresentations(Format format, ByteView bytes, double maxPixels);
};

} // namespace orvanta
