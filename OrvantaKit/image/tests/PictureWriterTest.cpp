/*
 * Feeds made-up RGBA pictures row by row to the PNG, TIFF and JPEG writers and checks the results
 * by decoding them with Qt. Pixels go from the pattern through add for each row, then finish, and
 * come back as a QImage. PNG and TIFF must match exactly, JPEG only closely, and the last test
 * expects a size limit to stop a writer while rows are still being added.
 */
#include "OrvantaKit/image/PictureWriter.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Each colour channel follows its own formula in x and y, so swapped channels, rows or columns
// show up as a mismatch. For 61 by 40 with alpha, alpha runs from 0 at the first pixel to 60 + 39
// = 99 at the last.
QImage writerPattern(int width, int height, bool alpha) {
    QImage picture(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelColor(
                x, y, QColor(x * 5 % 256, y * 3 % 256, (x ^ y) % 256, alpha ? (x + y) % 256 : 255));
    return picture;
}

// The rows given are left as they were.
std::optional<Bytes> writeAll(PictureWriter& writer, const QImage& picture) {
    // A deep copy is needed: plain assignment would share the pixels, and a writer that changed
    // them through the row pointer would go unnoticed.
    const QImage before = picture.copy();
    for (int y = 0; y < picture.height(); ++y)
        if (!writer.add(picture.constScanLine(y)))
            return std::nullopt;
    EXPECT_EQ(picture, before);
    return writer.finish();
}

QImage readBack(const Bytes& bytes, const char* format) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    // The buffer and the reader only point at what they read from, so both objects above must
    // outlive the read. A failed decode gives a null image.
    QBuffer buffer(&data);
    QImageReader reader(&buffer, format);
    return reader.read();
}

TEST(PictureWriter, PngAndTiffKeepEveryPixelWithOrWithoutAlpha) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        const QImage picture = writerPattern(61, 40, alpha);
        const struct {
            const char* format;
            std::unique_ptr<PictureWriter> writer;
        } cases[] = {
            {"png", PictureWriter::png(61, 40, alpha, 1 << 20)},
            {"tiff", PictureWriter::tiff(61, 40, alpha)},
        };
        for (const auto& c : cases) {
            const auto file = writeAll(*c.writer, picture);
            ASSERT_TRUE(file) << c.format;
            const QImage back = readBack(*file, c.format);
            // Checked separately because the comparison below converts both pictures to a format
            // with alpha, which would hide a missing or needless channel.
            EXPECT_EQ(back.hasAlphaChannel(), alpha) << c.format;
            // Qt reads a TIFF's alpha premultiplied.
            EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      picture.convertToFormat(QImage::Format_ARGB32_Premultiplied))
                << c.format;
        }
    }
}

TEST(PictureWriter, AJpegIsAJpegOfThePicture) {
    QImage picture(64, 48, QImage::Format_RGBA8888);
    picture.fill(QColor(30, 160, 220));
    const auto file = writeAll(*PictureWriter::jpeg(64, 48, 90, 1 << 20), picture);
    ASSERT_TRUE(file);
    const QImage back = readBack(*file, "jpeg");
    ASSERT_EQ(back.size(), QSize(64, 48));
    const QColor middle = back.pixelColor(32, 24);
    // JPEG is lossy, so red may come back as 27 to 33.
    EXPECT_NEAR(middle.red(), 30, 3);
    EXPECT_NEAR(middle.green(), 160, 3);
    EXPECT_NEAR(middle.blue(), 220, 3);
}

// A file that passes its limit stops there: it is not written to its end first.
TEST(PictureWriter, AFilePastItsLimitIsRefusedAsItPassesIt) {
    // Noise, which hardly compresses.
    QImage picture(300, 300, QImage::Format_RGBA8888);
    // The fixed start value gives the same noise on each run. Unsigned overflow wraps by
    // definition, and the top byte is taken because the low bits of such a generator repeat
    // soonest.
    std::uint32_t noise = 1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width() * 4; ++x) {
            noise = noise * 1664525u + 1013904223u;
            picture.scanLine(y)[x] = std::uint8_t(noise >> 24);
        }
    std::unique_ptr<PictureWriter> writers[] = {PictureWriter::png(300, 300, true, 20'000),
                                                PictureWriter::jpeg(300, 300, 95, 5'000)};
    for (auto& writer : writers) {
        int added = 0;
        while (added < picture.height() && writer->add(picture.constScanLine(added)))
            ++added;
        EXPECT_LT(added, picture.height());
        EXPECT_TRUE(writer->overLimit());
        EXPECT_FALSE(writer->finish());
    }
}

} // namespace
} // namespace orvanta
