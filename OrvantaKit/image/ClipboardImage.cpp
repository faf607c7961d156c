#include "OrvantaKit/image/ClipboardImage.h"

#include "OrvantaKit/image/PictureRows.h"
#include "OrvantaKit/image/PictureWriter.h"
#include "OrvantaKit/wire/OrvantaError.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace orvanta {
namespace {

// Qt refuses to allocate images above 128 MB unless told otherwise. The largest picture Qt's reader
// decodes here is within the held share of the largest picture sent, at up to 8 bytes a pixel
// while a deep one is brought to 8 bits a channel.
constexpr int allocationLimitMB = static_cast<int>(ClipboardImage::sourcePixelCap * 2 *
                                                   ClipboardImage::bytesPerPixel / (1 << 20)) +
                                  1;

void allowLargeImages() {
    static const bool raised = [] {
        QImageReader::setAllocationLimit(
            std::max(QImageReader::allocationLimit(), allocationLimitMB));
        return true;
    }();
    (void)raised;
}

// A reader's format name as a type identifier; empty for one without a known type.
std::string typeOf(const QByteArray& format) {
    const QByteArray name = format.toLower();
    if (name == "png")
        return "public.png";
    if (name == "jpeg" || name == "jpg")
        return "public.jpeg";
    if (name == "tiff" || name == "tif")
        return "public.tiff";
    if (name == "heic")
        return "public.heic";
    if (name == "heif")
        return "public.heif";
    if (name == "gif")
        return "com.compuserve.gif";
    if (name == "bmp")
        return "com.microsoft.bmp";
    if (name == "webp")
        return "org.webmproject.webp";
    return {};
}

// Photos go out as JPEG; screenshots, drawings and anything else as PNG.
bool isPhoto(const std::string& type) {
    return type == "public.jpeg" || type == "public.heic" || type == "public.heif" ||
           type == "public.camera-raw-image";
}

// A reader over bytes it does not copy; the bytes must outlive it. It reads only headers unless
// asked for the picture.
class Reading {
public:
    explicit Reading(ByteView bytes)
        : data_(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<qsizetype>(bytes.size()))),
          buffer_(&data_) {
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
        // What the bytes are, never what their name or a caller claims.
        reader_.setDecideFormatFromContent(true);
        // Turned, where its file says so, by the rows that carry it.
        reader_.setAutoTransform(false);
    }

    QImageReader& reader() { return reader_; }

private:
    QByteArray data_;
    QBuffer buffer_;
    QImageReader reader_;
};

// A size whose longer side is `longest` pixels long, the shorter in proportion.
QSize withLongerSide(QSize size, int longest) {
    const int width = size.width();
    const int height = size.height();
    if (width >= height)
        return {longest,
                std::max(1, static_cast<int>(std::lround(double(height) * longest / width)))};
    return {std::max(1, static_cast<int>(std::lround(double(width) * longest / height))), longest};
}

// What a picture decoded whole by Qt's reader costs in bytes, deep ones while being brought to
// 8 bits a channel.
double heldBytes(QImageReader& reader, QSize size) {
    const QImage::Format format = reader.imageFormat();
    const int bits = format == QImage::Format_Invalid
                         ? 32
                         : static_cast<int>(QImage::toPixelFormat(format).bitsPerPixel());
    const double perPixel =
        bits <= 32 ? ClipboardImage::bytesPerPixel : bits / 8.0 + ClipboardImage::bytesPerPixel;
    return double(size.width()) * size.height() * perPixel;
}

// A picture Qt's reader decoded, at 8 bits a channel; null when it can't be decoded.
QImage readWhole(QImageReader& reader) {
    allowLargeImages();
    QImage picture = reader.read();
    if (picture.isNull())
        return picture;
    // Grey at 16 bits costs less than colour at 8; the rows are 8 bits a channel all the same.
    picture.convertTo(picture.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                : QImage::Format_RGBX8888);
    return picture;
}

// Runs the rows through the writer: the file, or none when it passed the writer's limit. Throws
// notAnImage when the rows or the file fail, and Stopped when the stop is asked for.
std::optional<Bytes> pump(PictureRows& rows, PictureWriter& writer, const std::stop_token& stop) {
    std::vector<std::uint8_t> row(rows.rowBytes());
    for (int y = 0; y < rows.height(); ++y) {
        if (stop.stop_requested())
            throw ClipboardImage::Stopped{};
        if (!rows.next(row.data())) {
            if (stop.stop_requested())
                throw ClipboardImage::Stopped{};
            throw OrvantaError(OrvantaError::Case::notAnImage);
        }
        if (writer.add(row.data()))
            continue;
        if (writer.overLimit())
            return std::nullopt;
        throw OrvantaError(OrvantaError::Case::notAnImage);
    }
    if (!rows.finish())
        throw OrvantaError(OrvantaError::Case::notAnImage);
    auto file = writer.finish();
    if (!file && !writer.overLimit())
        throw OrvantaError(OrvantaError::Case::notAnImage);
    return file;
}

// Whether the bytes begin as a file of the format does: PNG's signature, JPEG's start of image.
bool beginsAs(ClipboardImage::Format format, ByteView bytes) {
    static constexpr std::array<std::uint8_t, 8> png = {0x89, 'P',  'N',  'G',
                                                        0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::array<std::uint8_t, 3> jpeg = {0xFF, 0xD8, 0xFF};
    const ByteView start = format == ClipboardImage::Format::jpeg ? ByteView(jpeg) : ByteView(png);
    return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

// The rows of a received PNG or JPEG as stored (no turning), once its end, its beginning and its
// header's size pass: none when any does not, or its decoder refuses it. Read by the format's own
// decoder alone, so nothing in a damaged file reaches standard error.
std::unique_ptr<PictureRows> receivedRows(ClipboardImage::Format format, ByteView bytes,
                                          double maxPixels) {
    // A truncated or padded file is refused before anything reads it.
    if (!ClipboardImage::hasTrailer(bytes, ClipboardImage::trailer(format)) ||
        !beginsAs(format, bytes))
        return nullptr;
    const auto within = [maxPixels](int width, int height) {
        return double(width) * double(height) <= maxPixels;
    };
    if (format == ClipboardImage::Format::png) {
        auto rows = PictureRows::png(bytes);
        return rows && within(rows->width(), rows->height()) ? std::move(rows) : nullptr;
    }
    if (auto rows = PictureRows::jpeg(bytes, {}, maxPixels))
        return rows;
    if (!PictureRows::jpegInInk(bytes))
        return nullptr;
    Reading reading(bytes);
    QImageReader& reader = reading.reader();
    const auto size = ClipboardImage::pixelSize(reader);
    if (typeOf(reader.format()) != "public.jpeg" || !size || !within(size->first, size->second))
        return nullptr;
    return PictureRows::held(readWhole(reader));
}

} // namespace

std::string ClipboardImage::typeIdentifier(Format format) {
    return format == Format::jpeg ? "public.jpeg" : "public.png";
}

ByteView ClipboardImage::trailer(Format format) {
    // The type and CRC of PNG's IEND chunk; JPEG's end-of-image marker.
    static constexpr std::array<std::uint8_t, 8> png = {0x49, 0x45, 0x4E, 0x44,
                                                        0xAE, 0x42, 0x60, 0x82};
    static constexpr std::array<std::uint8_t, 2> jpeg = {0xFF, 0xD9};
    if (format == Format::jpeg)
        return jpeg;
    return png;
}

bool ClipboardImage::hasTrailer(ByteView bytes, ByteView trailer) {
    return bytes.size() >= trailer.size() &&
           std::equal(trailer.begin(), trailer.end(), bytes.end() - trailer.size());
}

std::optional<std::pair<int, int>> ClipboardImage::pixelSize(QImageReader& reader) {
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    return std::pair(size.width(), size.height());
}

ClipboardImage::Encoded ClipboardImage::encode(ByteView bytes, double maxPixels,
                                               std::size_t maxBytes, std::stop_token stop) {
    if (stop.stop_requested())
        throw Stopped{};
    // From the header alone: what it is, its size, how it is turned, and so what is sent.
    Reading reading(bytes);
    QImageReader& reader = reading.reader();
    const std::string type = typeOf(reader.format());
    if (type.empty())
        throw OrvantaError(OrvantaError::Case::notAnImage);
    const auto dimensions = pixelSize(reader);
    if (!dimensions)
        throw OrvantaError(OrvantaError::Case::notAnImage);
    const QSize stored(dimensions->first, dimensions->second);
    const double pixels = double(stored.width()) * double(stored.height());
    if (pixels > sourcePixelCap)
        throw OrvantaError(OrvantaError::Case::imageTooLarge);
    const auto turn =
        type == "public.png" ? QImageIOHandler::TransformationNone : reader.transformation();
    const double scale = std::min(1.0, std::sqrt(maxPixels / pixels));
    const int longest =
        std::max(1, static_cast<int>(std::max(stored.width(), stored.height()) * scale));
    // Always drawn anew, also when small enough: what goes out is never the copy's own file.
    const QSize sent = withLongerSide(PictureRows::turnedSize(stored, turn), longest);
    const QSize scaledTo = PictureRows::turnedSize(sent, turn);
    const double sentBytes = double(sent.width()) * sent.height() * bytesPerPixel;

    // Other formats are decoded whole by Qt's reader, once for every attempt, within a bound.
    const bool streamed = type == "public.png" || type == "public.jpeg";
    QImage whole;
    const auto decodeWhole = [&] {
        if (!whole.isNull())
            return;
        const double turning = turn == QImageIOHandler::TransformationNone ? 0 : sentBytes;
        if (heldBytes(reader, stored) + turning > heldShare * sentBytes)
            throw OrvantaError(OrvantaError::Case::imageTooLarge);
        if (stop.stop_requested())
            throw Stopped{};
        whole = readWhole(reader);
        if (whole.isNull() || whole.size() != stored)
            throw OrvantaError(OrvantaError::Case::notAnImage);
    };
    const auto rowsOf = [&] {
        std::unique_ptr<PictureRows> source;
        if (type == "public.png") {
            source = PictureRows::png(bytes);
        } else if (type == "public.jpeg") {
            source = PictureRows::jpeg(bytes, scaledTo);
        }
        // Another format, or a JPEG in ink.
        if (source == nullptr && (!streamed || PictureRows::jpegInInk(bytes))) {
            decodeWhole();
            source = PictureRows::held(whole);
        }
        if (source == nullptr)
            throw OrvantaError(OrvantaError::Case::notAnImage);
        return PictureRows::turned(
            PictureRows::readAhead(PictureRows::scaled(std::move(source), scaledTo), stop), turn,
            stop);
    };

    struct Attempt {
        Format format;
        int quality; // PNG: none
    };
    std::vector<Attempt> attempts;
    if (isPhoto(type))
        attempts = {{Format::jpeg, 90}, {Format::jpeg, 75}};
    else
        attempts = {{Format::png, -1}};
    for (const auto& attempt : attempts) {
        const auto rows = rowsOf();
        const auto writer =
            attempt.format == Format::jpeg
                ? PictureWriter::jpeg(rows->width(), rows->height(), attempt.quality, maxBytes)
                : PictureWriter::png(rows->width(), rows->height(), rows->hasAlpha(), maxBytes);
        if (auto file = pump(*rows, *writer, stop))
            return Encoded{attempt.format, std::move(*file)};
    }
    throw OrvantaError(OrvantaError::Case::imageTooLarge);
}

std::optional<QImage> ClipboardImage::decode(Format format, ByteView bytes, double maxPixels) {
    const auto rows = receivedRows(format, bytes, maxPixels);
    if (rows == nullptr)
        return std::nullopt;
    QImage picture(rows->width(), rows->height(),
                   rows->hasAlpha() ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (picture.isNull())
        return std::nullopt;
    for (int y = 0; y < picture.height(); ++y)
        if (!rows->next(picture.scanLine(y)))
            return std::nullopt;
    if (!rows->finish())
        return std::nullopt;
    return picture;
}

std::optional<std::vector<std::pair<std::string, Bytes>>>
ClipboardImage::pasteRepresentations(Format format, Bytes bytes, double maxPixels,
                                     std::stop_token stop) {
    std::optional<Bytes> tiff;
    {
        const auto rows = PictureRows::readAhead(receivedRows(format, bytes, maxPixels), stop);
        if (rows == nullptr)
            return std::nullopt;
        // The TIFF is made as the file is checked, a row at a time.
        const auto writer = PictureWriter::tiff(rows->width(), rows->height(), rows->hasAlpha());
        try {
            tiff = pump(*rows, *writer, stop);
        } catch (const OrvantaError&) {
            return std::nullopt;
        }
        if (!tiff)
            return std::nullopt;
    }
    std::vector<std::pair<std::string, Bytes>> representations;
    representations.emplace_back(typeIdentifier(format), std::move(bytes));
    representations.emplace_back("public.tiff", std::move(*tiff));
    return representations;
}

} // namespace orvanta
