#include "OrvantaKit/image/ClipboardImage.h"

#include "OrvantaKit/wire/OrvantaError.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvanta {
namespace {

// Qt refuses to allocate images above 128 MB unless told otherwise; the largest image this code
// decodes is a source at `sourcePixelCap` with 16 bits a channel.
constexpr int allocationLimitMB = 1'024;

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

// A reader over bytes it does not copy; the bytes must outlive it.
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
    }

    QImageReader& reader() { return reader_; }

private:
    QByteArray data_;
    QBuffer buffer_;
    QImageReader reader_;
};

// The image with its longer side `longest` pixels long, the shorter in proportion.
QImage withLongerSide(const QImage& image, int longest) {
    const int width = image.width();
    const int height = image.height();
    QSize size(longest, longest);
    if (width >= height)
        size.setHeight(
            std::max(1, static_cast<int>(std::lround(double(height) * longest / width))));
    else
        size.setWidth(std::max(1, static_cast<int>(std::lround(double(width) * longest / height))));
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<Bytes> written(const QImage& image, const char* format, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        return std::nullopt;
    return Bytes(out.begin(), out.end());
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
                                               std::size_t maxBytes) {
    allowLargeImages();
    Reading reading(bytes);
    QImageReader& reader = reading.reader();
    const std::string type = typeOf(reader.format());
    if (type.empty())
        throw OrvantaError(OrvantaError::Case::notAnImage);
    const auto size = pixelSize(reader);
    if (!size)
        throw OrvantaError(OrvantaError::Case::notAnImage);
    const double pixels = double(size->first) * double(size->second);
    if (pixels > sourcePixelCap)
        throw OrvantaError(OrvantaError::Case::imageTooLarge);

    const double scale = std::min(1.0, std::sqrt(maxPixels / pixels));
    const int longest = std::max(1, static_cast<int>(std::max(size->first, size->second) * scale));
    reader.setAutoTransform(true);
    const QImage source = reader.read();
    if (source.isNull())
        throw OrvantaError(OrvantaError::Case::notAnImage);
    // Always drawn anew, also when small enough: what goes out is never the copy's own file.
    const QImage thumbnail = withLongerSide(source, longest);
    if (thumbnail.isNull())
        throw OrvantaError(OrvantaError::Case::notAnImage);

    struct Attempt {
        Format format;
        const char* writer;
        int quality; // -1: the writer's default
    };
    std::vector<Attempt> attempts;
    if (isPhoto(type))
        attempts = {{Format::jpeg, "jpeg", 90}, {Format::jpeg, "jpeg", 75}};
    else
        attempts = {{Format::png, "png", -1}};
    for (const auto& attempt : attempts) {
        auto data = written(thumbnail, attempt.writer, attempt.quality);
        if (!data)
            throw OrvantaError(OrvantaError::Case::notAnImage);
        if (data->size() <= maxBytes)
            return Encoded{attempt.format, std::move(*data)};
    }
    throw OrvantaError(OrvantaError::Case::imageTooLarge);
}

std::optional<QImage> ClipboardImage::decode(Format format, ByteView bytes, double maxPixels) {
    // A truncated or padded file is refused before anything reads it.
    if (!hasTrailer(bytes, trailer(format)))
        return std::nullopt;
    allowLargeImages();
    Reading reading(bytes);
    QImageReader& reader = reading.reader();
    if (typeOf(reader.format()) != typeIdentifier(format))
        return std::nullopt;
    // From the header alone: nothing is decoded for an image that claims too many pixels.
    const auto size = pixelSize(reader);
    if (!size || double(size->first) * double(size->second) > maxPixels)
        return std::nullopt;
    // The image as stored, as the pasteboard's other representation keeps it.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<std::vector<std::pair<std::string, Bytes>>>
ClipboardImage::pasteRepresentations(Format format, ByteView bytes, double maxPixels) {
    const auto image = decode(format, bytes, maxPixels);
    if (!image)
        return std::nullopt;
    auto tiff = written(*image, "tiff", -1);
    if (!tiff)
        return std::nullopt;
    std::vector<std::pair<std::string, Bytes>> representations;
    representations.emplace_back(typeIdentifier(format), Bytes(bytes.begin(), bytes.end()));
    representations.emplace_back("public.tiff", std::move(*tiff));
    return representations;
}

} // namespace orvanta
