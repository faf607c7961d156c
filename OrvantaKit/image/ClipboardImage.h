#pragma once

#include "OrvantaKit/clipboard/ImageMessage.h"
#include "OrvantaKit/support/Bytes.h"

#include <QImage>

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QImageReader;

namespace orvanta {

// Clipboard images as they cross the network: whatever the copied image's format, only a PNG or a
// JPEG of bounded pixels and bytes goes out (`encode`), and only a complete, genuine PNG or JPEG of
// the declared format is taken in (`decode`, `pasteRepresentations`). What an image is, its size,
// and whether and at what size it goes are read from its header before a pixel is decoded; its
// pixels then go a row at a time from the decoder through the scaling to the encoder, so the work
// holds the files and a few rows, not the picture (a PNG through libpng, a JPEG through libjpeg,
// decoded by eighths for a smaller picture; other formats are decoded whole by Qt's reader, within
// a bound). Every row asks whether the work is still wanted. Pure functions over bytes; any thread
// (the host runs them on its clipboard queue).
struct ClipboardImage {
    using Format = ImageMessage::Format;

    struct Encoded {
        Format format = Format::png;
        Bytes data;
        bool operator==(const Encoded&) const = default;
    };

    // Thrown by `encode` and `pasteRepresentations` when their stop is asked for: a newer copy
    // took the image's place, or the host is ending.
    struct Stopped {};

    // A copy above this many pixels is refused from its header: it would take seconds to decode
    // for a picture scaled down by more than half. A 10,000 × 8,000 screenshot still goes.
    static constexpr double sourcePixelCap = 100'000'000;
    // Every picture is held at 8 bits a channel, 4 bytes a pixel, however deep its file.
    static constexpr double bytesPerPixel = 4;
    // A copy whose format only Qt's reader decodes is decoded whole: it goes only when that, and
    // its turning where its file asks for one, costs at most this many times the picture sent.
    static constexpr double heldShare = 1.5;

    // The type identifier of each format ("public.png", "public.jpeg").
    static std::string typeIdentifier(Format format);
    // The bytes a complete file of the format ends with.
    static ByteView trailer(Format format);

    // The image made smaller to fit `maxPixels`, orientation applied, as a JPEG for photos
    // (quality 0.9, else 0.75) and a PNG for anything else. Throws OrvantaError::imageTooLarge
    // when no attempt fits `maxBytes` or the source is over its bounds, OrvantaError::notAnImage
    // for whatever cannot be read or written, and Stopped once `stop` is asked for.
    static Encoded encode(ByteView bytes, double maxPixels, std::size_t maxBytes,
                          std::stop_token stop = {});

    // The image in bytes that end with the format's trailer, whose content is that format, and
    // whose header declares at most `maxPixels`; decoded only once all of that holds.
    static std::optional<QImage> decode(Format format, ByteView bytes, double maxPixels);
    // The width and height the reader's image declares, when both are above 0.
    static std::optional<std::pair<int, int>> pixelSize(QImageReader& reader);
    static bool hasTrailer(ByteView bytes, ByteView trailer);

    // What the host pastes for a received image: the received bytes as they came under their
    // format's type, then a TIFF rendering (8 bits a channel, compressed without loss) as
    // "public.tiff", made as the bytes are checked. None when the bytes do not decode; throws
    // Stopped once `stop` is asked for.
    static std::optional<std::vector<std::pair<std::string, Bytes>>>
    pasteRepresentations(Format format, Bytes bytes, double maxPixels, std::stop_token stop = {});
};

} // namespace orvanta
