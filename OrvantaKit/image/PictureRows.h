#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <QImage>
#include <QImageIOHandler>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace orvanta {

// A picture read one row at a time, top to bottom, each row 4 bytes a pixel in the order red,
// green, blue, alpha, at 8 bits a channel whatever its file holds. Whoever reads one holds a row
// or a few, never the picture, where its file allows: a PNG that is not interlaced through
// libpng, a JPEG through libjpeg (which also decodes it scaled down, by eighths, for nothing);
// any other file is decoded whole by Qt's reader first. Sizes and scaling come from the file's
// header before a pixel is decoded. One thread at a time.
class PictureRows {
public:
    virtual ~PictureRows() = default;

    int width() const { return width_; }
    int height() const { return height_; }
    bool hasAlpha() const { return alpha_; }
    std::size_t rowBytes() const { return std::size_t(width_) * 4; }

    // The next row into `row` (`rowBytes()` long); false when it can't be read, the file being
    // damaged or cut short.
    virtual bool next(std::uint8_t* row) = 0;
    // After the last row, whether what follows the pixels in the file is sound too.
    virtual bool finish() { return true; }

    // The PNG in `bytes` (which must outlive the rows); null when libpng can't read its header.
    // An interlaced one is decoded whole at the first row.
    static std::unique_ptr<PictureRows> png(ByteView bytes);
    // The JPEG in `bytes` (which must outlive the rows), decoded at the smallest size libjpeg
    // scales to that is at least `atLeast` in both sides (its own size when that is empty or
    // larger); null when libjpeg can't read its header, gives no red, green and blue for it, or
    // the header declares more than `maxPixels` (a JPEG in many scans is taken in whole before
    // its first row).
    static std::unique_ptr<PictureRows> jpeg(ByteView bytes, QSize atLeast = {},
                                             double maxPixels = 1e18);
    // Whether the JPEG's header says it is in ink (CMYK or YCCK), which only Qt's reader turns
    // into red, green and blue.
    static bool jpegInInk(ByteView bytes);
    // A picture decoded already; null for a null image.
    static std::unique_ptr<PictureRows> held(QImage picture);
    // `source` at `size`: made smaller (or larger) a row at a time. `source` itself when it is
    // that size already.
    static std::unique_ptr<PictureRows> scaled(std::unique_ptr<PictureRows> source, QSize size);
    // `source` turned as a file's orientation says (Qt's transformations: mirrored and flipped
    // first, then turned a quarter clockwise): held whole, and given out turned. Reading it whole
    // ends early when `stop` is asked for.
    static std::unique_ptr<PictureRows> turned(std::unique_ptr<PictureRows> source,
                                               QImageIOHandler::Transformations turn,
                                               std::stop_token stop = {});
    // `source` read ahead on a thread of its own, a few rows at a time, while the caller takes
    // them: decoding and encoding each take about half the time, and run side by side on two
    // cores. The reading stops when `stop` is asked for, or as the rows go.
    static std::unique_ptr<PictureRows> readAhead(std::unique_ptr<PictureRows> source,
                                                  std::stop_token stop);

    // The size a picture of `size` has once turned so.
    static QSize turnedSize(QSize size, QImageIOHandler::Transformations turn);

protected:
    PictureRows(int width, int height, bool alpha)
        : width_(width), height_(height), alpha_(alpha) {}

private:
    int width_;
    int height_;
    bool alpha_;
};

} // namespace orvanta
