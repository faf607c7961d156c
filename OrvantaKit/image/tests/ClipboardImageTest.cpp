/*
 * Checks ClipboardImage from outside: pictures are built in memory as files, through Qt, through
 * libpng and libjpeg directly or byte by byte, then given to encode (a copy going out) or to
 * decode and pasteRepresentations (a picture received). Results are mostly read back through Qt,
 * so sizes and colours are judged apart from the code under test. Refusals come in two shapes:
 * encode throws an OrvantaError, which errorOf catches, while the other two return something
 * empty. The last test starts this same program again as a child process, so that its peak memory
 * is measured apart from the other tests.
 */
#include "OrvantaKit/image/ClipboardImage.h"

#include "OrvantaKit/testing/ErrorOf.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <jpeglib.h>
#include <png.h>
#include <string>

namespace orvanta {
namespace {

using Format = ClipboardImage::Format;
using testing::errorOf;

constexpr double maxPixels = WireLimits::imagePixels;
constexpr std::size_t maxBytes = WireLimits::imageBytes;

// A quality of -1 leaves the choice to Qt. The transformation is passed to the writer beside the
// pixels, which are not turned here. A failed write is recorded but doesn't end the test, which
// goes on with whatever bytes there are.
Bytes write(const QImage& image, const char* format, int quality = -1,
            QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setTransformation(transformation);
    EXPECT_TRUE(writer.write(image)) << format;
    return Bytes(out.begin(), out.end());
}

// One plain colour everywhere, so a test may sample any pixel, even after scaling, and still know
// what to expect.
QImage filled(int width, int height, QImage::Format format = QImage::Format_RGB888) {
    QImage image(width, height, format);
    image.fill(QColor(200, 40, 90));
    return image;
}

QImage read(const Bytes& bytes) {
    // The tests read back pictures above Qt's default allocation limit.
    QImageReader::setAllocationLimit(0);
    // No format is named, so Qt detects it from the bytes. The image stays null when loading
    // fails. The lifted allocation limit is process-wide and stays lifted for later tests.
    QImage image;
    EXPECT_TRUE(image.loadFromData(bytes.data(), static_cast<int>(bytes.size())));
    return image;
}

// The CRC-32 that PNG chunks carry, worked out a bit at a time, lowest bit first.
std::uint32_t crc32(ByteView bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const auto byte : bytes) {
        crc ^= byte;
        // The mask replaces a branch: a low bit of 1 gives 0 - 1, all ones, so the polynomial is
        // mixed in; a low bit of 0 gives 0 and leaves only the shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The final inversion belongs to the checksum; with no input it turns the starting value into
    // 0.
    return ~crc;
}

// Highest byte first, as PNG stores its numbers: 0x01020304 is appended as 01, 02, 03, 04.
void appendBig(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length. An empty chunk therefore takes 4 + 4 + 4 = 12 bytes. The type must have at least four
// characters.
void appendChunk(Bytes& out, const char* type, const Bytes& data) {
    appendBig(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    appendBig(out, crc32(typed));
}

// A PNG that claims a size and holds next to no pixels: a signature, a header, with `withData`
// an empty compressed stream, and an end. Without data it is 45 bytes long.
Bytes claimingPNG(std::uint32_t width, std::uint32_t height, bool withData) {
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    appendBig(header, width);
    appendBig(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    // Going through appendChunk gives the header a right checksum, so a reader can't refuse the
    // file for a damaged chunk before it looks at the claimed size.
    appendChunk(png, "IHDR", header);
    if (withData)
        appendChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    appendChunk(png, "IEND", {});
    return png;
}

TEST(ClipboardImage, AnImageCopiedOnTheMacGoesOutAsAPNGOrAPhotoAsAJPEG) {
    // A TIFF goes in and a PNG comes out, so the format sent isn't always the one copied; the JPEG
    // below stays a JPEG.
    const auto tiff = ClipboardImage::encode(write(filled(30, 20), "tiff"), maxPixels, maxBytes);
    EXPECT_EQ(tiff.format, Format::png);
    EXPECT_EQ(read(tiff.data).size(), QSize(30, 20));

    const auto photo = write(filled(40, 30), "jpeg", 95);
    const auto jpeg = ClipboardImage::encode(photo, maxPixels, maxBytes);
    EXPECT_EQ(jpeg.format, Format::jpeg);
    EXPECT_EQ(read(jpeg.data).size(), QSize(40, 30));

    // A photo turned on its side is sent upright.
    const auto turned = ClipboardImage::encode(
        write(filled(40, 20), "jpeg", 90, QImageIOHandler::TransformationRotate90), maxPixels,
        maxBytes);
    // Reading back this way applies no turn noted in the file, so 20 × 40 shows that the pixels
    // themselves were turned.
    EXPECT_EQ(read(turned.data).size(), QSize(20, 40));

    // Nothing at all, bytes without any signature, and a well-formed header with a width of 0:
    // each must count as no image, not as one that is too large.
    for (const Bytes& junk : {Bytes{}, Bytes(100, 7), claimingPNG(0, 10, true)})
        EXPECT_EQ(errorOf([&] { ClipboardImage::encode(junk, maxPixels, maxBytes); }),
                  OrvantaError(OrvantaError::Case::notAnImage));
}

TEST(ClipboardImage, ALargeCopyIsScaledDownToThePixelLimit) {
    const auto encoded =
        ClipboardImage::encode(write(filled(10'000, 8'000), "png"), maxPixels, maxBytes);
    EXPECT_EQ(encoded.format, Format::png);
    const QImage image = read(encoded.data);
    // 10,000 × 8,000 is 80 million pixels. Against a limit of 50 million each side shrinks by the
    // square root of 50/80, about 0.79057, which makes the width 7,905.69. It has to be rounded
    // down: 7,905 × 6,324 is 49,991,220, but 7,906 × 6,325 is 50,005,450, over the limit.
    EXPECT_EQ(image.width(), 7'905);
    EXPECT_LE(double(image.width()) * image.height(), maxPixels);
    EXPECT_EQ(image.pixelColor(100, 100), QColor(200, 40, 90));
}

TEST(ClipboardImage, WhatFitsNoByteLimitIsTooLarge) {
    const Bytes photo = write(filled(64, 64), "jpeg", 95);
    // Sets the yardstick: the size of the first attempt when the limit doesn't bind. The next call
    // relies on encoding giving the same bytes for the same photo.
    const auto best = ClipboardImage::encode(photo, maxPixels, maxBytes);
    // The first attempt is one byte too many: the second, at a lower quality, goes.
    const auto second = ClipboardImage::encode(photo, maxPixels, best.data.size() - 1);
    EXPECT_EQ(second.format, Format::jpeg);
    EXPECT_LT(second.data.size(), best.data.size());

    const auto tooLarge = OrvantaError(OrvantaError::Case::imageTooLarge);
    // Ten bytes can't hold a picture in either format (a PNG's signature and header chunk alone
    // take 33), so whatever is tried, the end must be this error.
    EXPECT_EQ(errorOf([&] { ClipboardImage::encode(photo, maxPixels, 10); }), tooLarge);
    EXPECT_EQ(errorOf([&] { ClipboardImage::encode(write(filled(8, 8), "png"), maxPixels, 10); }),
              tooLarge);
    // Refused from its header before anything is decoded.
    EXPECT_EQ(errorOf([&] {
                  // Unlike the 80 million pixels scaled down in the test above, a claim of 10,000
                  // million is refused outright.
                  ClipboardImage::encode(claimingPNG(100'000, 100'000, true), maxPixels, maxBytes);
              }),
              tooLarge);
}

// A newer copy or the host's end stops the work on an image between two rows.
TEST(ClipboardImage, WorkAskedToStopStops) {
    std::stop_source stop;
    // Asked before the work begins, so the test needs no second thread and no timing.
    stop.request_stop();
    const Bytes png = write(filled(300, 200), "png");
    EXPECT_THROW(ClipboardImage::encode(png, maxPixels, maxBytes, stop.get_token()),
                 ClipboardImage::Stopped);
    // Here a stop is thrown, not returned as an empty result, so a caller can tell it from a
    // refused picture.
    EXPECT_THROW(
        ClipboardImage::pasteRepresentations(Format::png, png, maxPixels, stop.get_token()),
        ClipboardImage::Stopped);
}

TEST(ClipboardImage, OnlyAWholeGenuineImageOfTheDeclaredFormatDecodes) {
    const Bytes png = write(filled(12, 10), "png");
    const Bytes jpeg = write(filled(12, 10), "jpeg");
    // The untouched files must decode first, or the refusals below would prove nothing about the
    // changes made to them.
    EXPECT_TRUE(ClipboardImage::decode(Format::png, png, maxPixels));
    EXPECT_TRUE(ClipboardImage::decode(Format::jpeg, jpeg, maxPixels));

    Bytes padded = png;
    padded.push_back(0);
    // The missing byte is the last of the end chunk's checksum: every pixel is still there, yet
    // the file isn't whole.
    Bytes cut(png.begin(), png.end() - 1);
    // JPEG bytes dressed up with a PNG's ending.
    Bytes dressed = jpeg;
    // With a PNG's real ending in place, a check of the last bytes alone would let this through.
    const auto end = ClipboardImage::trailer(Format::png);
    dressed.insert(dressed.end(), end.begin(), end.end());
    std::vector<std::pair<Format, Bytes>> refused = {
        {Format::png, padded},  {Format::png, cut},  {Format::png, jpeg},
        {Format::png, dressed}, {Format::jpeg, png},
    };
    // Claims of 100,000 × 100,000 pixels, refused from the header without decoding a pixel.
    const Bytes claim = claimingPNG(100'000, 100'000, false);
    // 8 bytes of signature, 25 of header chunk (13 of data and 12 around them) and 12 of end
    // chunk.
    EXPECT_EQ(claim.size(), 45u);
    refused.emplace_back(Format::png, claim);
    refused.emplace_back(Format::png, claimingPNG(100'000, 100'000, true));
    for (const auto& [format, bytes] : refused) {
        // The size is printed because the loop gives its cases no names.
        EXPECT_FALSE(ClipboardImage::decode(format, bytes, maxPixels)) << bytes.size();
        EXPECT_FALSE(ClipboardImage::pasteRepresentations(format, bytes, maxPixels));
    }
}

TEST(ClipboardImage, TheReceivedPixelLimitIsInclusive) {
    // 10,000 × 5,000 is exactly 50 million pixels and must pass; one more row adds 10,000 pixels
    // and must not.
    const auto atLimit =
        ClipboardImage::decode(Format::jpeg, write(filled(10'000, 5'000), "jpeg"), maxPixels);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->size(), QSize(10'000, 5'000));
    EXPECT_FALSE(
        ClipboardImage::decode(Format::jpeg, write(filled(10'000, 5'001), "jpeg"), maxPixels));
}

TEST(ClipboardImage, AReceivedImageIsPastedAsItCameWithATIFFBesideIt) {
    const Bytes png = write(filled(12, 10, QImage::Format_ARGB32), "png");
    const auto pasted = ClipboardImage::pasteRepresentations(Format::png, png, maxPixels);
    ASSERT_TRUE(pasted);
    ASSERT_EQ(pasted->size(), 2u);
    // The first entry must equal the received file byte for byte: it is passed on, not encoded
    // again.
    EXPECT_EQ((*pasted)[0], (std::pair<std::string, Bytes>("public.png", png)));
    EXPECT_EQ((*pasted)[1].first, "public.tiff");
    // The buffer only points at this array and the reader at the buffer, so they are declared in
    // this order and destroyed in reverse.
    QByteArray tiff(reinterpret_cast<const char*>((*pasted)[1].second.data()),
                    static_cast<qsizetype>((*pasted)[1].second.size()));
    QBuffer buffer(&tiff);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "tiff");
    EXPECT_EQ(reader.read().pixelColor(3, 3), QColor(200, 40, 90));
}

TEST(ClipboardImage, ADeepImageIsHeldAtEightBitsAChannelWithItsColours) {
    const struct {
        const char* name;
        QImage::Format format;
        QColor colour;
    } cases[] = {
        {"16-bit RGBA", QImage::Format_RGBA64, QColor(200, 40, 90, 128)},
        {"16-bit RGB", QImage::Format_RGBX64, QColor(200, 40, 90)},
        {"16-bit grey", QImage::Format_Grayscale16, QColor(77, 77, 77)},
    };
    for (const auto& c : cases) {
        QImage source(40, 30, c.format);
        // Qt widens an 8-bit value by multiplying it by 257, so 200 becomes 51,400 of 65,535.
        // Narrowing gives 200 again, which is why the colours below can be compared exactly.
        source.fill(c.colour);
        const Bytes deep = write(source, "png");
        // The file really has 16 bits a channel: Qt alone would hold them all.
        ASSERT_EQ(read(deep).format(), c.format) << c.name;
        const auto decoded = ClipboardImage::decode(Format::png, deep, maxPixels);
        ASSERT_TRUE(decoded) << c.name;
        const QPixelFormat held = decoded->pixelFormat();
        // Bits per pixel over channels: 32 / 4 is 8, where a picture still held deep would give 64
        // / 4, or 16.
        EXPECT_EQ(held.bitsPerPixel() / held.channelCount(), 8u) << c.name;
        EXPECT_EQ(decoded->size(), QSize(40, 30)) << c.name;
        EXPECT_EQ(decoded->pixelColor(7, 9).rgba(), c.colour.rgba()) << c.name;
        // The way out must narrow the same picture alike, its alpha included.
        EXPECT_EQ(
            read(ClipboardImage::encode(deep, maxPixels, maxBytes).data).pixelColor(7, 9).rgba(),
            c.colour.rgba())
            << c.name;
    }
}

TEST(ClipboardImage, ADamagedDeepPNGIsRefusedWithoutAWord) {
    QImage source(64, 64, QImage::Format_RGBA64);
    // Varied pixels give the compressed data some length to damage. At 63 the first two channels
    // reach 252, within what QColor takes; the product reaches 3,969 and needs the remainder.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            source.setPixelColor(x, y, QColor(x * 4, y * 4, (x * y) % 256));
    const Bytes deep = write(source, "png");
    // Shows the file is good before it is damaged.
    ASSERT_TRUE(ClipboardImage::decode(Format::png, deep, maxPixels));
    const Bytes end(deep.end() - 12, deep.end()); // the IEND chunk
    const struct {
        const char* name;
        std::function<Bytes()> damage;
    } cases[] = {
        {"cut short before its end",
         [&] {
             // Half the file with the true end chunk put back: the ending looks right, so the loss
             // must be noticed in the pixel data.
             Bytes cut(deep.begin(), deep.begin() + static_cast<std::ptrdiff_t>(deep.size() / 2));
             cut.insert(cut.end(), end.begin(), end.end());
             return cut;
         }},
        {"its pixels garbled",
         [&] {
             Bytes garbled = deep;
             // Only the stretch from a third to a half of the file changes, leaving the signature
             // and the ending as they were. XOR with a value other than zero changes each byte it
             // touches.
             for (std::size_t i = deep.size() / 3; i < deep.size() / 2; ++i)
                 garbled[i] ^= 0x5A;
             return garbled;
         }},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(ClipboardImage::decode(Format::png, c.damage(), maxPixels)) << c.name;
        // libpng's own handlers print warnings and errors to standard error, so an empty capture
        // shows that none of them spoke. Every capture begun must be ended here before the next
        // case starts another.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    }
}

// A JPEG in ink (CMYK, as print work is kept), written by libjpeg: each pixel's four inks.
Bytes inkJpeg(int width, int height, std::array<std::uint8_t, 4> ink) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before the compressor is created, as creating it can
    // already report an error. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer of size 0 makes libjpeg allocate and grow its own, which the caller must then
    // free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults depend on the input colour space, so that must be set first.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t(width) * 4);
    for (int x = 0; x < width; ++x)
        std::copy(ink.begin(), ink.end(), row.begin() + x * 4);
    for (int y = 0; y < height; ++y) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Finishing flushes the last bytes and settles the final pointer and size, so neither may be
    // used before this.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copied out before the free: destroying the compressor doesn't release the memory
    // destination's buffer.
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// libjpeg gives no red, green and blue for ink: Qt's reader decodes such a JPEG, copied or
// received.
TEST(ClipboardImage, AJpegInInkIsSentAndPastedAsAnyOther) {
    const Bytes ink = inkJpeg(40, 30, {255, 255, 255, 255});
    // Qt's own reading sets the colour to expect, so the test needn't know how ink values map to
    // red, green and blue.
    const QImage reference = read(ink);
    ASSERT_FALSE(reference.isNull());
    const auto sent = ClipboardImage::encode(ink, maxPixels, maxBytes);
    EXPECT_EQ(sent.format, Format::jpeg);
    EXPECT_EQ(read(sent.data).size(), QSize(40, 30));
    const auto pasted = ClipboardImage::pasteRepresentations(Format::jpeg, ink, maxPixels);
    ASSERT_TRUE(pasted);
    const QImage tiff = read((*pasted)[1].second);
    EXPECT_EQ(tiff.size(), QSize(40, 30));
    // The TIFF must match exactly, while the JPEG sent is held only to its size, since compressing
    // it again may shift colours.
    EXPECT_EQ(tiff.pixelColor(20, 15), reference.pixelColor(20, 15));
}

// A device's JPEG garbled anywhere after its header is pasted or refused, never more: no crash,
// nothing on standard error.
TEST(ClipboardImage, AGarbledJpegIsPastedOrRefusedWithoutAWord) {
    QImage source(300, 200, QImage::Format_RGB32);
    // qRgb keeps the low 8 bits of each value, so columns past 255 wrap: 299 is stored as 43.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(x, y, x ^ y));
    const Bytes jpeg = write(source, "jpeg");
    // Moves a damaged window of 300 bytes along the file in steps of a seventh. In a file of
    // 14,000 bytes it would start at 200, 2,200 and so on to 12,200.
    for (std::size_t from = 200; from + 300 < jpeg.size(); from += jpeg.size() / 7) {
        Bytes garbled = jpeg;
        // The mask changes from byte to byte, and is 0 where the index is a multiple of 256, so a
        // byte or two in a window may stay as it was.
        for (std::size_t i = from; i < from + 300; ++i)
            garbled[i] ^= static_cast<std::uint8_t>(i * 37);
        ::testing::internal::CaptureStderr();
        // The result is ignored on purpose: a picture and a refusal are both allowed.
        ClipboardImage::pasteRepresentations(Format::jpeg, garbled, maxPixels);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << from;
    }
}

TEST(ClipboardImage, AReceivedDeepImageIsPastedAsACompressedTIFFAtEightBits) {
    QImage source(1000, 800, QImage::Format_RGBA64);
    source.fill(QColor(10, 120, 240, 200));
    const Bytes png = write(source, "png");
    const auto pasted = ClipboardImage::pasteRepresentations(Format::png, png, maxPixels);
    ASSERT_TRUE(pasted);
    ASSERT_EQ(pasted->size(), 2u);
    const Bytes& tiff = (*pasted)[1].second;
    // Uncompressed it would be 3.2 MB at 8 bits a channel, 6.4 MB at 16.
    EXPECT_LT(tiff.size(), 1000u * 800u * 4u / 10u);
    const QImage back = read(tiff);
    // Four channels of 8 bits make 32; a TIFF written at 16 bits a channel would read back deeper.
    EXPECT_LE(back.depth(), 32);
    EXPECT_EQ(back.pixelColor(500, 400).rgba(), qRgba(10, 120, 240, 200));
}

// The process's resident memory now, and at its peak since `resetPeak`, in bytes.
std::size_t statusBytes(const std::string& field) {
    // Each line is a name, a colon and a value, as in "VmRSS: 1234 kB". The number is parsed past
    // the blanks up to the unit, then turned into bytes: 1234 × 1024 is 1,263,616. A field that
    // isn't there gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

bool resetPeak() {
    // On Linux, writing 5 here sets the peak back to what is resident now.
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    // The write must reach the kernel before the stream is asked how it went; left in the buffer,
    // a refusal would go unseen.
    refs.flush();
    return refs.good();
}

// A PNG of 16 bits a channel, RGBA, of a gentle gradient across, every row alike: large in
// pixels, small in bytes, and quick to make. Made a row at a time, so making it costs no
// picture's worth of memory.
Bytes deepGradientPNG(std::uint32_t width, std::uint32_t height) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng takes a plain function, so the lambda captures nothing and finds the output through
    // the pointer registered with it.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // Four channels of two bytes each make 8 bytes a pixel.
    std::vector<std::uint8_t> row(std::size_t(width) * 8);
    for (std::uint32_t x = 0; x < width; ++x) {
        // Values wrap at 16 bits: in the picture 8,000 wide the first channel starts over at x =
        // 7,282, where 65,538 becomes 2. The last channel is fully opaque.
        const std::uint16_t channels[4] = {std::uint16_t(x * 9), std::uint16_t(x * 5), 40000,
                                           65535};
        for (int c = 0; c < 4; ++c) {
            // PNG wants the high byte first: 40,000 is 0x9C40, stored as 9C and then 40.
            row[x * 8 + c * 2] = std::uint8_t(channels[c] >> 8);
            row[x * 8 + c * 2 + 1] = std::uint8_t(channels[c]);
        }
    }
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The work holds its files and a few rows, never the picture: a deep PNG pasted (its TIFF made as
// it is checked), and one of 64 megapixels copied (scaled to the sent limit as it is read), each
// cost at most their files and a little. Measured in a process
// of its own, where the sanitizer keeps no freed memory back for checks: what is left resident is
// what the image took.
TEST(ClipboardImageMemory, AnImageCostsItsFilesAndAFewRowsNotItsPicture) {
    // The variable tells the two runs apart: without it this is the parent, which starts the
    // child, checks how it ended and returns; with it, the measuring below runs.
    if (std::getenv("ORVANTA_MEASURE_IMAGE") == nullptr) {
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANTA_MEASURE_IMAGE", "1");
        // Added after any options already set, so those are kept.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") +
                                               ":quarantine_size_mb=0:detect_leaks=0");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The same program, limited to this suite. The filter has to follow the suite's name: were
        // it to match nothing, the child would succeed without measuring.
        child.start(QStringLiteral("/proc/self/exe"),
                    {QStringLiteral("--gtest_filter=ClipboardImageMemory.*")});
        ASSERT_TRUE(child.waitForFinished(600'000));
        // A crash is looked for separately, as the exit code means something only after a normal
        // exit.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        return;
    }
    // The libraries' own state, a few rows and the allocator's slack.
    constexpr double besides = 32'000'000;
    const struct {
        const char* name;
        std::uint32_t side;
        std::function<std::size_t(Bytes)> work;
    } cases[] = {
        {"a deep PNG pasted", 5000,
         [](Bytes png) {
             const auto pasted =
                 ClipboardImage::pasteRepresentations(Format::png, std::move(png), maxPixels);
             EXPECT_TRUE(pasted);
             return pasted ? (*pasted)[1].second.size() : 0;
         }},
        {"a deep PNG of 64 megapixels copied", 8000,
         [](Bytes png) { return ClipboardImage::encode(png, maxPixels, maxBytes).data.size(); }},
    };
    for (const auto& c : cases) {
        const Bytes png = deepGradientPNG(c.side, c.side);
        // Both pictures must stay below the byte limit as files, so that only their pixel count is
        // large.
        ASSERT_LT(png.size(), WireLimits::imageBytes);
        // A skip in the child still exits with 0, so the parent passes as well.
        if (!resetPeak())
            GTEST_SKIP() << "this system can't reset the peak resident memory";
        // Read after the file is made and the peak reset, so neither the file nor the making of it
        // counts in the rise.
        const std::size_t before = statusBytes("VmRSS");
        // The work takes its bytes by value, so this call copies the file; the bound below allows
        // for that by counting the file's size.
        const std::size_t out = c.work(png);
        const std::size_t peak = statusBytes("VmHWM");
        // At 4 bytes a pixel the pictures would be 100 MB and 256 MB, far above the 32 MB allowed
        // besides the files, so holding one whole would show.
        const double picture = double(c.side) * c.side * ClipboardImage::bytesPerPixel;
        std::cout << "[ memory   ] " << c.name << ": rose by " << (peak - before) / 1'000'000
                  << " MB, files " << (png.size() + out) / 1'000'000 << " MB, picture "
                  << picture / 1'000'000 << " MB\n";
        EXPECT_LE(double(peak - before), double(png.size() + out) + besides)
            << c.name << ": rose by " << (peak - before) / 1'000'000 << " MB for a picture of "
            << picture / 1'000'000 << " MB";
        // The output counts towards the allowance above, so it must itself be small; a result near
        // the picture's size would let a held picture pass.
        EXPECT_LT(double(out), picture / 2) << c.name;
    }
}

} // namespace
} // namespace orvanta
