#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvanta {

// A picture file written into memory one row at a time, each row 4 bytes a pixel in the order
// red, green, blue, alpha (the alpha written only where the picture has one): a PNG through
// libpng, a JPEG through libjpeg, a TIFF through libtiff. Holds the file and a row or a few,
// never the picture. One thread at a time.
class PictureWriter {
public:
    virtual ~PictureWriter() = default;

    // Adds the next row; false once the file can't be written or has passed its limit.
    virtual bool add(const std::uint8_t* row) = 0;
    // The file, once every row was added; none when it failed or passed its limit.
    virtual std::optional<Bytes> finish() = 0;
    // Whether the file passed its byte limit (rather than failing).
    bool overLimit() const { return overLimit_; }

    // A PNG of 8 bits a channel, with its alpha when `alpha`, of at most `maxBytes`.
    static std::unique_ptr<PictureWriter> png(int width, int height, bool alpha,
                                              std::size_t maxBytes);
    // A JPEG (its alpha dropped) at `quality` (0 to 100), of at most `maxBytes`.
    static std::unique_ptr<PictureWriter> jpeg(int width, int height, int quality,
                                               std::size_t maxBytes);
    // A TIFF of 8 bits a channel, with its alpha when `alpha`, compressed without loss (LZW, each
    // sample less the one before it: the most widely read TIFF compression, and as quick as
    // zlib's fastest level).
    static std::unique_ptr<PictureWriter> tiff(int width, int height, bool alpha);

protected:
    bool overLimit_ = false;
};

} // namespace orvanta
