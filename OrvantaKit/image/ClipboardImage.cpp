#include "OrvantaKit/image/ClipboardImage.h"

#include "OrvantaKit/wire/OrvantaError.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <vector>

namespace orvanta {
namespace {

// Qt refuses to allocate images above 128 MB unless told otherwise. The largest picture this code
// holds is a source at `sourcePixelCap` at 8 bits a channel; a deep image that Qt would decode at
// 16 bits beyond that is refused rather than allowed past the peak.
constexpr int allocationLimitMB =
    static_cast<int>(ClipboardImage::sourcePixelCap * ClipboardImage::bytesPerPixel / (1 << 20)) +
    1;

void allowLargeImages() {
    static const bool raised = [] {
        QImageReader::setAllocationLimit(
            std::max(QImageReader::allocationLimit(), allocationLimitMB));
        return true;
    }();
    (void)raised;
}

// Whether the reader would decode to more than 8 bits a channel (a 16-bit PNG: 8 bytes a pixel).
bool isDeep(QImageReader& reader) {
    const QImage::Format format = reader.imageFormat();
    return format != QImage::Format_Invalid && QImage::toPixelFormat(format).bitsPerPixel() > 32;
}

// libpng reads from memory through this cursor.
struct PngSource {
    ByteView bytes;
    std::size_t at = 0;
};

void readPngBytes(png_structp png, png_bytep into, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->bytes.size() - source->at)
        png_error(png, "the file ends early");
    std::memcpy(into, source->bytes.data() + source->at, length);
    source->at += length;
}

// Each libpng step that may jump back on an error lives alone in a function with nothing to
// destroy, so the jump skips no destructor.
bool pngHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    // Everything becomes 8-bit RGBA: 16-bit channels scaled, palettes and grey expanded, an
    // opaque image given an opaque alpha.
    png_set_scale_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == std::size_t(png_get_image_width(png, info)) * 4;
}

bool pngRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// A file libpng finds fault with is simply not an image: no word on standard error.
void pngWarning(png_structp, png_const_charp) {}
[[noreturn]] void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// A PNG of more than 8 bits a channel, decoded straight to 8 bits a channel: half the memory of
// Qt's reader, which keeps all 16 bits. Null when the bytes are not a sound PNG of that size.
QImage decodeDeepPng(ByteView bytes, QSize size) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &pngError, &pngWarning);
    if (png == nullptr)
        return {};
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return {};
    }
    PngSource source{bytes};
    png_set_read_fn(png, &source, &readPngBytes);
    QImage image;
    if (pngHeader(png, info) && int(png_get_image_width(png, info)) == size.width() &&
        int(png_get_image_height(png, info)) == size.height()) {
        image = QImage(size, QImage::Format_RGBA8888);
        std::vector<png_bytep> rows(image.isNull() ? 0 : std::size_t(size.height()));
        for (int y = 0; y < int(rows.size()); ++y)
            rows[std::size_t(y)] = image.scanLine(y);
        if (rows.empty() || !pngRows(png, rows.data()))
            image = QImage();
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

// The image the reader holds, never at more than 8 bits a channel.
QImage readShallow(QImageReader& reader, ByteView bytes, QSize size) {
    if (isDeep(reader) && reader.format().toLower() == "png")
        return decodeDeepPng(bytes, size);
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // Grey at 16 bits takes less than a colour picture at 8, and is read as it is; it is held at
    // 8 bits all the same.
    if (image.format() == QImage::Format_Grayscale16) {
        image.convertTo(QImage::Format_Grayscale8);
        return image;
    }
    if (image.depth() <= 32)
        return image;
    // Another format's deep image: at 8 bits a channel before anything else is made of it.
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    return image;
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

// Qt's TIFF writer: 1 is LZW, lossless and several times smaller than none for what people copy.
constexpr int tiffLzw = 1;

std::optional<Bytes> written(const QImage& image, const char* format, int quality,
                             int compression = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (compression >= 0)
        writer.setCompression(compression);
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
    const QImage source = readShallow(reader, bytes, QSize(size->first, size->second));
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
    QImage image = readShallow(reader, bytes, QSize(size->first, size->second));
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<std::vector<std::pair<std::string, Bytes>>>
ClipboardImage::pasteRepresentations(Format format, ByteView bytes, double maxPixels) {
    const auto image = decode(format, bytes, maxPixels);
    if (!image)
        return std::nullopt;
    auto tiff = written(*image, "tiff", -1, tiffLzw);
    if (!tiff)
        return std::nullopt;
    std::vector<std::pair<std::string, Bytes>> representations;
    representations.emplace_back(typeIdentifier(format), Bytes(bytes.begin(), bytes.end()));
    representations.emplace_back("public.tiff", std::move(*tiff));
    return representations;
}

} // namespace orvanta
