#include "OrvantaKit/image/PictureRows.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <png.h>

namespace orvanta {
namespace {

Bytes rowsFile(const QImage& picture, const char* format,
               QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(turn);
    EXPECT_TRUE(writer.write(picture)) << format;
    return Bytes(out.begin(), out.end());
}

// Every pixel of its own colour, so that a pixel out of place shows.
QImage rowsPattern(int width, int height) {
    QImage picture(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelColor(x, y, QColor(x * 7 % 256, y * 11 % 256, (x * y) % 256, 255));
    return picture;
}

// What the rows give, as a picture.
QImage pictureOf(PictureRows& rows) {
    QImage picture(rows.width(), rows.height(), QImage::Format_RGBA8888);
    for (int y = 0; y < rows.height(); ++y)
        EXPECT_TRUE(rows.next(picture.scanLine(y))) << y;
    EXPECT_TRUE(rows.finish());
    return picture;
}

QImage readByQt(const Bytes& bytes, bool turned) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    reader.setAutoTransform(turned);
    return reader.read().convertToFormat(QImage::Format_RGBA8888);
}

// The most any channel of any pixel differs, and the mean difference.
std::pair<int, double> difference(const QImage& a, const QImage& b) {
    int most = 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i) {
            const int d = std::abs(int(p[i]) - int(q[i]));
            most = std::max(most, d);
            sum += d;
        }
    }
    return {most, sum / (double(a.width()) * a.height() * 4)};
}

TEST(PictureRows, EveryTurnAFileMayAskForGivesWhatQtsReaderGives) {
    const QImage picture = rowsPattern(37, 20);
    for (int turn = 0; turn < 8; ++turn) {
        SCOPED_TRACE(turn);
        const auto transformation = QImageIOHandler::Transformations(turn);
        // TIFF keeps its pixels exactly, with the turn in its header.
        const Bytes file = rowsFile(picture, "tiff", transformation);
        auto rows = PictureRows::turned(PictureRows::held(readByQt(file, false)), transformation);
        ASSERT_TRUE(rows);
        EXPECT_EQ(QSize(rows->width(), rows->height()),
                  PictureRows::turnedSize(picture.size(), transformation));
        EXPECT_EQ(pictureOf(*rows), readByQt(file, true));
    }
}

TEST(PictureRows, APngReadsAsQtReadsItInterlacedOrNot) {
    const QImage picture = rowsPattern(50, 33);
    const Bytes plain = rowsFile(picture, "png");
    auto rows = PictureRows::png(plain);
    ASSERT_TRUE(rows);
    EXPECT_EQ(pictureOf(*rows), picture);

    // Interlaced, as libpng writes it.
    Bytes interlaced;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &interlaced,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, 50, 33, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> lines;
    QImage copy = picture;
    for (int y = 0; y < copy.height(); ++y)
        lines.push_back(copy.scanLine(y));
    png_write_image(png, lines.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    auto fromInterlaced = PictureRows::png(interlaced);
    ASSERT_TRUE(fromInterlaced);
    EXPECT_EQ(pictureOf(*fromInterlaced), picture);

    EXPECT_FALSE(PictureRows::png(rowsFile(picture, "jpeg")));
}

TEST(PictureRows, AJpegIsDecodedByTheFewestEighthsThatKeepTheSizeAsked) {
    const Bytes file = rowsFile(rowsPattern(1600, 1200), "jpeg");
    const struct {
        QSize atLeast;
        QSize decoded;
    } cases[] = {
        {{}, {1600, 1200}},
        {{500, 300}, {600, 450}},
        {{1500, 100}, {1600, 1200}},
        {{200, 150}, {200, 150}},
    };
    for (const auto& c : cases) {
        auto rows = PictureRows::jpeg(file, c.atLeast);
        ASSERT_TRUE(rows);
        EXPECT_EQ(QSize(rows->width(), rows->height()), c.decoded) << c.atLeast.width();
    }
}

// Scaled a row at a time, a picture looks as Qt's smooth scaling of it whole makes it: the same
// colours in the same places, within a step or two of rounding, and a plain colour exactly.
TEST(PictureRows, ScaledRowsLookAsQtScalesThePicture) {
    QImage gradient(1000, 700, QImage::Format_RGBA8888);
    for (int y = 0; y < gradient.height(); ++y)
        for (int x = 0; x < gradient.width(); ++x)
            gradient.setPixelColor(x, y, QColor(x / 4, y / 3, (x + y) / 8, 255));
    for (const QSize size : {QSize(707, 495), QSize(999, 600), QSize(500, 350)}) {
        SCOPED_TRACE(size.width());
        auto rows = PictureRows::scaled(PictureRows::held(gradient), size);
        const QImage ours = pictureOf(*rows);
        const QImage qts = gradient.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const auto [most, mean] = difference(ours, qts);
        EXPECT_LE(most, 3);
        EXPECT_LT(mean, 0.5);
    }
    QImage plain(900, 600, QImage::Format_RGBA8888);
    plain.fill(QColor(200, 40, 90));
    auto rows = PictureRows::scaled(PictureRows::held(plain), QSize(640, 427));
    const QImage scaled = pictureOf(*rows);
    EXPECT_EQ(scaled.pixelColor(0, 0), QColor(200, 40, 90));
    EXPECT_EQ(scaled.pixelColor(639, 426), QColor(200, 40, 90));
    EXPECT_EQ(scaled.pixelColor(300, 200), QColor(200, 40, 90));
}

// Read ahead on a thread of their own, the rows are the source's in order; a source that fails
// part way ends them there, and a stop asked for ends the reading.
TEST(PictureRows, RowsReadAheadAreTheSourcesAndEndWhereItDoes) {
    const QImage picture = rowsPattern(40, 101);
    auto ahead = PictureRows::readAhead(PictureRows::held(picture), {});
    EXPECT_EQ(pictureOf(*ahead), picture);

    // A PNG cut short: its rows end where its file does.
    Bytes cut = rowsFile(rowsPattern(300, 200), "png");
    cut.resize(cut.size() / 2);
    auto broken = PictureRows::readAhead(PictureRows::png(cut), {});
    ASSERT_TRUE(broken);
    std::vector<std::uint8_t> row(broken->rowBytes());
    int read = 0;
    while (read < broken->height() && broken->next(row.data()))
        ++read;
    EXPECT_LT(read, broken->height());
    EXPECT_FALSE(broken->finish());

    std::stop_source stop;
    auto stopped = PictureRows::readAhead(PictureRows::held(picture), stop.get_token());
    stop.request_stop();
    read = 0;
    std::vector<std::uint8_t> line(stopped->rowBytes());
    while (read < stopped->height() && stopped->next(line.data()))
        ++read;
    EXPECT_LT(read, stopped->height());
}

} // namespace
} // namespace orvanta
