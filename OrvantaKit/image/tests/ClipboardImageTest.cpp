#include "OrvantaKit/image/ClipboardImage.h"

#include "OrvantaKit/testing/ErrorOf.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Format = ClipboardImage::Format;
using testing::errorOf;

constexpr double maxPixels = WireLimits::imagePixels;
constexpr std::size_t maxBytes = WireLimits::imageBytes;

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

QImage filled(int width, int height, QImage::Format format = QImage::Format_RGB888) {
    QImage image(width, height, format);
    image.fill(QColor(200, 40, 90));
    return image;
}

QImage read(const Bytes& bytes) {
    QImage image;
    EXPECT_TRUE(image.loadFromData(bytes.data(), static_cast<int>(bytes.size())));
    return image;
}

std::uint32_t crc32(ByteView bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const auto byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendBig(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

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
    appendChunk(png, "IHDR", header);
    if (withData)
        appendChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    appendChunk(png, "IEND", {});
    return png;
}

TEST(ClipboardImage, AnImageCopiedOnTheMacGoesOutAsAPNGOrAPhotoAsAJPEG) {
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
    EXPECT_EQ(read(turned.data).size(), QSize(20, 40));

    for (const Bytes& junk : {Bytes{}, Bytes(100, 7), claimingPNG(0, 10, true)})
        EXPECT_EQ(errorOf([&] { ClipboardImage::encode(junk, maxPixels, maxBytes); }),
                  OrvantaError(OrvantaError::Case::notAnImage));
}

TEST(ClipboardImage, ALargeCopyIsScaledDownToThePixelLimit) {
    const auto encoded =
        ClipboardImage::encode(write(filled(10'000, 8'000), "png"), maxPixels, maxBytes);
    EXPECT_EQ(encoded.format, Format::png);
    const QImage image = read(encoded.data);
    EXPECT_EQ(image.width(), 7'905);
    EXPECT_LE(double(image.width()) * image.height(), maxPixels);
    EXPECT_EQ(image.pixelColor(100, 100), QColor(200, 40, 90));
}

TEST(ClipboardImage, WhatFitsNoByteLimitIsTooLarge) {
    const Bytes photo = write(filled(64, 64), "jpeg", 95);
    const auto best = ClipboardImage::encode(photo, maxPixels, maxBytes);
    // The first attempt is one byte too many: the second, at a lower quality, goes.
    const auto second = ClipboardImage::encode(photo, maxPixels, best.data.size() - 1);
    EXPECT_EQ(second.format, Format::jpeg);
    EXPECT_LT(second.data.size(), best.data.size());

    const auto tooLarge = OrvantaError(OrvantaError::Case::imageTooLarge);
    EXPECT_EQ(errorOf([&] { ClipboardImage::encode(photo, maxPixels, 10); }), tooLarge);
    EXPECT_EQ(errorOf([&] { ClipboardImage::encode(write(filled(8, 8), "png"), maxPixels, 10); }),
              tooLarge);
    // Refused from its header before anything is decoded.
    EXPECT_EQ(errorOf([&] {
                  ClipboardImage::encode(claimingPNG(100'000, 100'000, true), maxPixels, maxBytes);
              }),
              tooLarge);
}

TEST(ClipboardImage, OnlyAWholeGenuineImageOfTheDeclaredFormatDecodes) {
    const Bytes png = write(filled(12, 10), "png");
    const Bytes jpeg = write(filled(12, 10), "jpeg");
    EXPECT_TRUE(ClipboardImage::decode(Format::png, png, maxPixels));
    EXPECT_TRUE(ClipboardImage::decode(Format::jpeg, jpeg, maxPixels));

    Bytes padded = png;
    padded.push_back(0);
    Bytes cut(png.begin(), png.end() - 1);
    // JPEG bytes dressed up with a PNG's ending.
    Bytes dressed = jpeg;
    const auto end = ClipboardImage::trailer(Format::png);
    dressed.insert(dressed.end(), end.begin(), end.end());
    std::vector<std::pair<Format, Bytes>> refused = {
        {Format::png, padded},  {Format::png, cut},  {Format::png, jpeg},
        {Format::png, dressed}, {Format::jpeg, png},
    };
    // Claims of 100,000 × 100,000 pixels, refused from the header without decoding a pixel.
    const Bytes claim = claimingPNG(100'000, 100'000, false);
    EXPECT_EQ(claim.size(), 45u);
    refused.emplace_back(Format::png, claim);
    refused.emplace_back(Format::png, claimingPNG(100'000, 100'000, true));
    for (const auto& [format, bytes] : refused) {
        EXPECT_FALSE(ClipboardImage::decode(format, bytes, maxPixels)) << bytes.size();
        EXPECT_FALSE(ClipboardImage::pasteRepresentations(format, bytes, maxPixels));
    }
}

TEST(ClipboardImage, TheReceivedPixelLimitIsInclusive) {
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
    EXPECT_EQ((*pasted)[0], (std::pair<std::string, Bytes>("public.png", png)));
    EXPECT_EQ((*pasted)[1].first, "public.tiff");
    QByteArray tiff(reinterpret_cast<const char*>((*pasted)[1].second.data()),
                    static_cast<qsizetype>((*pasted)[1].second.size()));
    QBuffer buffer(&tiff);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "tiff");
    EXPECT_EQ(reader.read().pixelColor(3, 3), QColor(200, 40, 90));
}

} // namespace
} // namespace orvanta
