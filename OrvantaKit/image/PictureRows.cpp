#include "OrvantaKit/image/PictureRows.h"

#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <mutex>
#include <png.h>
#include <thread>
#include <utility>
#include <vector>

namespace orvanta {
namespace {

// ---- PNG through libpng

// libpng reads from memory through this cursor.
struct PngInput {
    ByteView bytes;
    std::size_t at = 0;
};

void pngInputRead(png_structp png, png_bytep into, png_size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->bytes.size() - input->at)
        png_error(png, "the file ends early");
    std::memcpy(into, input->bytes.data() + input->at, length);
    input->at += length;
}

// A file libpng finds fault with is simply not a picture: no word on standard error.
void pngInputWarning(png_structp, png_const_charp) {}
[[noreturn]] void pngInputError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Each libpng step that may jump back on an error lives alone in a function with nothing to
// destroy, so the jump skips no destructor.
bool pngInputHeader(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    // Everything becomes 8-bit RGBA: 16-bit channels scaled, palettes and grey expanded, an
    // opaque picture given an opaque alpha.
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

bool pngInputRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool pngInputWhole(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

bool pngInputEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_end(png, nullptr);
    return true;
}

class PngRows final : public PictureRows {
public:
    // Owns the reader, whose header it has read.
    PngRows(png_structp png, png_infop info, std::unique_ptr<PngInput> input)
        : PictureRows(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)),
                      (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                          png_get_valid(png, info, PNG_INFO_tRNS) != 0),
          png_(png), info_(info), input_(std::move(input)),
          interlaced_(png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {}
    ~PngRows() override { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngRows(const PngRows&) = delete;
    PngRows& operator=(const PngRows&) = delete;

    bool next(std::uint8_t* row) override {
        if (failed_ || given_ >= height())
            return false;
        if (!interlaced_) {
            failed_ = !pngInputRow(png_, row);
            given_ += failed_ ? 0 : 1;
            return !failed_;
        }
        // Its passes each hold some of every row: it is whole only at the end.
        if (whole_.empty() && !readWhole())
            return false;
        std::memcpy(row, whole_.data() + std::size_t(given_) * rowBytes(), rowBytes());
        ++given_;
        return true;
    }

    bool finish() override { return !failed_ && given_ == height() && pngInputEnd(png_); }

private:
    bool readWhole() {
        whole_.resize(rowBytes() * std::size_t(height()));
        std::vector<png_bytep> rows(static_cast<std::size_t>(height()));
        for (std::size_t y = 0; y < rows.size(); ++y)
            rows[y] = whole_.data() + y * rowBytes();
        failed_ = !pngInputWhole(png_, rows.data());
        return !failed_;
    }

    png_structp png_;
    png_infop info_;
    std::unique_ptr<PngInput> input_;
    const bool interlaced_;
    Bytes whole_;
    int given_ = 0;
    bool failed_ = false;
};

// ---- JPEG through libjpeg

// libjpeg's errors jump back here; its warnings (data it fills in) are kept quiet.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegInputError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}
void jpegInputMessage(j_common_ptr, int) {}

// One decompression with its error handling; the calls that may jump back each live alone in a
// function with nothing to destroy.
struct JpegInput {
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    bool made = false;

    ~JpegInput() {
        if (made)
            jpeg_destroy_decompress(&info);
    }
};

bool jpegInputHeader(JpegInput& input, ByteView bytes) {
    input.info.err = jpeg_std_error(&input.failure.manager);
    input.failure.manager.error_exit = &jpegInputError;
    input.failure.manager.emit_message = &jpegInputMessage;
    if (setjmp(input.failure.jump))
        return false;
    jpeg_create_decompress(&input.info);
    input.made = true;
    jpeg_mem_src(&input.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return jpeg_read_header(&input.info, TRUE) == JPEG_HEADER_OK;
}

bool jpegInputScale(JpegInput& input, unsigned eighths) {
    if (setjmp(input.failure.jump))
        return false;
    input.info.scale_num = eighths;
    input.info.scale_denom = 8;
    jpeg_calc_output_dimensions(&input.info);
    return true;
}

bool jpegInputStart(JpegInput& input) {
    if (setjmp(input.failure.jump))
        return false;
    return jpeg_start_decompress(&input.info) == TRUE;
}

bool jpegInputRow(JpegInput& input, std::uint8_t* row) {
    if (setjmp(input.failure.jump))
        return false;
    JSAMPROW rows[1] = {row};
    return jpeg_read_scanlines(&input.info, rows, 1) == 1;
}

bool jpegInputEnd(JpegInput& input) {
    if (setjmp(input.failure.jump))
        return false;
    return jpeg_finish_decompress(&input.info) == TRUE;
}

class JpegRows final : public PictureRows {
public:
    // Takes the decompression, started.
    explicit JpegRows(std::unique_ptr<JpegInput> input)
        : PictureRows(int(input->info.output_width), int(input->info.output_height), false),
          input_(std::move(input)) {}

    bool next(std::uint8_t* row) override {
        if (failed_ || given_ >= height())
            return false;
        failed_ = !jpegInputRow(*input_, row);
        given_ += failed_ ? 0 : 1;
        return !failed_;
    }

    bool finish() override { return !failed_ && given_ == height() && jpegInputEnd(*input_); }

private:
    std::unique_ptr<JpegInput> input_;
    int given_ = 0;
    bool failed_ = false;
};

// ---- a picture decoded already

class HeldRows final : public PictureRows {
public:
    explicit HeldRows(QImage picture)
        : PictureRows(picture.width(), picture.height(), picture.hasAlphaChannel()),
          picture_(std::move(picture)) {}

    bool next(std::uint8_t* row) override {
        if (given_ >= height())
            return false;
        std::memcpy(row, picture_.constScanLine(given_++), rowBytes());
        return true;
    }

private:
    QImage picture_;
    int given_ = 0;
};

// ---- scaling, a row at a time

// Each row is scaled across by Qt, then each row out is blended by libyuv from the two scaled
// rows around its place in the source.
class ScaledRows final : public PictureRows {
public:
    ScaledRows(std::unique_ptr<PictureRows> source, QSize size)
        : PictureRows(size.width(), size.height(), source->hasAlpha()), source_(std::move(source)),
          sourceRow_(source_->rowBytes()), lines_{Bytes(rowBytes()), Bytes(rowBytes())} {}

    bool next(std::uint8_t* row) override {
        if (given_ >= height())
            return false;
        // Where the centre of this row falls in the source, between the centres of two rows.
        const double at = (given_ + 0.5) * source_->height() / height() - 0.5;
        const double place = std::clamp(at, 0.0, double(source_->height() - 1));
        const int above = static_cast<int>(place);
        const int below = std::min(above + 1, source_->height() - 1);
        const int share = static_cast<int>(std::lround((place - above) * 256));
        if (!reach(below))
            return false;
        const Bytes& first = line(above);
        const Bytes& second = line(below);
        if (share <= 0 || above == below)
            std::memcpy(row, first.data(), rowBytes());
        else if (share >= 256)
            std::memcpy(row, second.data(), rowBytes());
        else
            libyuv::ARGBInterpolate(first.data(), 0, second.data(), 0, row, 0, width(), 1, share);
        ++given_;
        return true;
    }

    // The source's last rows, which no row out may have needed, are read to its end too.
    bool finish() override {
        return (source_->height() == 0 || reach(source_->height() - 1)) && source_->finish();
    }

private:
    // Reads and scales the source's rows up to `index`.
    bool reach(int index) {
        while (read_ <= index) {
            if (!source_->next(sourceRow_.data()))
                return false;
            Bytes& into = lines_[std::size_t(read_ % 2)];
            if (source_->width() == width()) {
                std::memcpy(into.data(), sourceRow_.data(), rowBytes());
            } else {
                // Qt's smooth scaling averages the pixels each one out covers (libyuv's filters
                // darken by a hundredth): a row wide picture over the row, scaled a row high.
                const QImage across(sourceRow_.data(), source_->width(), 1,
                                    qsizetype(sourceRow_.size()), QImage::Format_RGBA8888);
                const QImage scaled =
                    across.scaled(width(), 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                std::memcpy(into.data(), scaled.constScanLine(0), rowBytes());
            }
            ++read_;
        }
        return true;
    }

    const Bytes& line(int index) const { return lines_[std::size_t(index % 2)]; }

    std::unique_ptr<PictureRows> source_;
    Bytes sourceRow_;
    // The last two source rows read, scaled across: row n at n % 2.
    Bytes lines_[2];
    int read_ = 0;
    int given_ = 0;
};

// ---- turning

constexpr bool mirrors(QImageIOHandler::Transformations turn) {
    return turn.testFlag(QImageIOHandler::TransformationMirror);
}
constexpr bool flips(QImageIOHandler::Transformations turn) {
    return turn.testFlag(QImageIOHandler::TransformationFlip);
}
constexpr bool quarters(QImageIOHandler::Transformations turn) {
    return turn.testFlag(QImageIOHandler::TransformationRotate90);
}

// The source held whole, given out mirrored, flipped and turned a quarter clockwise as asked.
// A quarter turn is made a band of rows at a time, from as many of the source's columns.
class TurnedRows final : public PictureRows {
public:
    // Rows of a quarter turn made at once.
    static constexpr int bandRows = 32;

    TurnedRows(std::unique_ptr<PictureRows> source, QImageIOHandler::Transformations turn,
               std::stop_token stop)
        : PictureRows(turnedSize(QSize(source->width(), source->height()), turn).width(),
                      turnedSize(QSize(source->width(), source->height()), turn).height(),
                      source->hasAlpha()),
          source_(std::move(source)), turn_(turn), stop_(std::move(stop)) {}

    bool next(std::uint8_t* row) override {
        if (given_ >= height() || (whole_.empty() && !readWhole()))
            return false;
        const int w = source_->width();
        const int h = source_->height();
        const std::size_t stride = source_->rowBytes();
        if (!quarters(turn_)) {
            const int from = flips(turn_) ? h - 1 - given_ : given_;
            const std::uint8_t* line = whole_.data() + std::size_t(from) * stride;
            if (mirrors(turn_))
                libyuv::ARGBMirror(line, 0, row, 0, w, 1);
            else
                std::memcpy(row, line, stride);
            ++given_;
            return true;
        }
        // Row y out is the source's column y (from the right when mirrored), read from the
        // bottom up (from the top when flipped).
        const int inBand = given_ % bandRows;
        if (inBand == 0) {
            const int count = std::min(bandRows, height() - given_);
            const int first = mirrors(turn_) ? w - given_ - count : given_;
            band_.resize(std::size_t(count) * rowBytes());
            // Turned a quarter back, the mirrored band's columns come right to left; a source
            // given upside down reads its rows the other way.
            const bool upsideDown = mirrors(turn_) != flips(turn_);
            libyuv::ARGBRotate(whole_.data() + std::size_t(first) * 4, int(stride), band_.data(),
                               int(rowBytes()), count, upsideDown ? -h : h,
                               mirrors(turn_) ? libyuv::kRotate270 : libyuv::kRotate90);
        }
        std::memcpy(row, band_.data() + std::size_t(inBand) * rowBytes(), rowBytes());
        ++given_;
        return true;
    }

    bool finish() override { return !whole_.empty() && source_->finish(); }

private:
    bool readWhole() {
        const std::size_t stride = source_->rowBytes();
        whole_.resize(stride * std::size_t(source_->height()));
        for (int y = 0; y < source_->height(); ++y)
            if (stop_.stop_requested() || !source_->next(whole_.data() + std::size_t(y) * stride)) {
                whole_ = Bytes();
                return false;
            }
        return true;
    }

    std::unique_ptr<PictureRows> source_;
    const QImageIOHandler::Transformations turn_;
    const std::stop_token stop_;
    Bytes whole_;
    Bytes band_;
    int given_ = 0;
};

// ---- reading ahead

// The source's rows read on a thread of its own into a few batches, which the caller empties in
// turn: the thread fills a batch while the caller takes the rows of another.
class ReadAheadRows final : public PictureRows {
public:
    // Rows a batch holds, and batches filled ahead: enough for the two sides to rarely wait on
    // each other, a few hundred kilobytes at most.
    static constexpr int batchRows = 16;
    static constexpr std::size_t batches = 4;

    ReadAheadRows(std::unique_ptr<PictureRows> source, std::stop_token stop)
        : PictureRows(source->width(), source->height(), source->hasAlpha()),
          source_(std::move(source)), stop_(std::move(stop)) {
        for (auto& batch : batches_)
            batch.rows.resize(rowBytes() * batchRows);
        reader_ = std::thread([this] { read(); });
    }
    ~ReadAheadRows() override {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }
    ReadAheadRows(const ReadAheadRows&) = delete;
    ReadAheadRows& operator=(const ReadAheadRows&) = delete;

    bool next(std::uint8_t* row) override {
        if (given_ >= height())
            return false;
        Batch& batch = batches_[taking_ % batches];
        if (inBatch_ == 0) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return batch.filled || failed_; });
            if (!batch.filled)
                return false;
        }
        std::memcpy(row, batch.rows.data() + std::size_t(inBatch_) * rowBytes(), rowBytes());
        ++given_;
        if (++inBatch_ == batch.count) {
            inBatch_ = 0;
            ++taking_;
            {
                const std::lock_guard lock(mutex_);
                batch.filled = false;
            }
            changed_.notify_all();
        }
        return true;
    }

    bool finish() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_ || failed_; });
        return ended_ && finished_;
    }

private:
    struct Batch {
        Bytes rows;
        int count = 0;
        bool filled = false;
    };

    void read() {
        try {
            readAll();
        } catch (const std::exception&) {
            // Out of memory, most likely: the rows end there.
            {
                const std::lock_guard lock(mutex_);
                failed_ = true;
            }
            changed_.notify_all();
        }
    }

    void readAll() {
        int y = 0;
        for (std::size_t filling = 0; y < height(); ++filling) {
            Batch& batch = batches_[filling % batches];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !batch.filled || closing_; });
                if (closing_)
                    return;
            }
            const int count = std::min(batchRows, height() - y);
            bool read = true;
            for (int i = 0; i < count && read; ++i)
                read = !stop_.stop_requested() &&
                       source_->next(batch.rows.data() + std::size_t(i) * rowBytes());
            {
                const std::lock_guard lock(mutex_);
                failed_ = !read;
                batch.count = count;
                batch.filled = read;
            }
            changed_.notify_all();
            if (!read)
                return;
            y += count;
        }
        const bool finished = source_->finish();
        {
            const std::lock_guard lock(mutex_);
            finished_ = finished;
            ended_ = true;
        }
        changed_.notify_all();
    }

    std::unique_ptr<PictureRows> source_;
    const std::stop_token stop_;
    std::array<Batch, batches> batches_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closing_ = false;
    bool failed_ = false;
    bool ended_ = false;
    bool finished_ = false;
    // The caller's side.
    std::size_t taking_ = 0;
    int inBatch_ = 0;
    int given_ = 0;
    std::thread reader_;
};

} // namespace

std::unique_ptr<PictureRows> PictureRows::png(ByteView bytes) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &pngInputError, &pngInputWarning);
    if (png == nullptr)
        return nullptr;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    auto input = std::make_unique<PngInput>(PngInput{bytes});
    png_set_read_fn(png, input.get(), &pngInputRead);
    if (!pngInputHeader(png, info)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    return std::make_unique<PngRows>(png, info, std::move(input));
}

std::unique_ptr<PictureRows> PictureRows::jpeg(ByteView bytes, QSize atLeast, double maxPixels) {
    auto input = std::make_unique<JpegInput>();
    if (!jpegInputHeader(*input, bytes))
        return nullptr;
    if (double(input->info.image_width) * double(input->info.image_height) > maxPixels)
        return nullptr;
    // libjpeg gives no red, green and blue for ink (CMYK and YCCK).
    const J_COLOR_SPACE space = input->info.jpeg_color_space;
    if (space == JCS_CMYK || space == JCS_YCCK)
        return nullptr;
    input->info.out_color_space = JCS_EXT_RGBA;
    // The fewest eighths that keep both sides at least as asked; all eight when none was.
    unsigned eighths = atLeast.isEmpty() ? 8 : 1;
    for (; eighths < 8; ++eighths) {
        if (!jpegInputScale(*input, eighths))
            return nullptr;
        if (int(input->info.output_width) >= atLeast.width() &&
            int(input->info.output_height) >= atLeast.height())
            break;
    }
    if (!jpegInputScale(*input, eighths) || !jpegInputStart(*input) ||
        input->info.output_components != 4)
        return nullptr;
    return std::make_unique<JpegRows>(std::move(input));
}

bool PictureRows::jpegInInk(ByteView bytes) {
    JpegInput input;
    if (!jpegInputHeader(input, bytes))
        return false;
    return input.info.jpeg_color_space == JCS_CMYK || input.info.jpeg_color_space == JCS_YCCK;
}

std::unique_ptr<PictureRows> PictureRows::held(QImage picture) {
    if (picture.isNull())
        return nullptr;
    // In place where the depth stays (as from 32-bit formats): no second picture.
    picture.convertTo(picture.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                : QImage::Format_RGBX8888);
    return std::make_unique<HeldRows>(std::move(picture));
}

std::unique_ptr<PictureRows> PictureRows::scaled(std::unique_ptr<PictureRows> source, QSize size) {
    if (source == nullptr || QSize(source->width(), source->height()) == size)
        return source;
    return std::make_unique<ScaledRows>(std::move(source), size);
}

std::unique_ptr<PictureRows> PictureRows::turned(std::unique_ptr<PictureRows> source,
                                                 QImageIOHandler::Transformations turn,
                                                 std::stop_token stop) {
    if (source == nullptr || turn == QImageIOHandler::TransformationNone)
        return source;
    return std::make_unique<TurnedRows>(std::move(source), turn, std::move(stop));
}

std::unique_ptr<PictureRows> PictureRows::readAhead(std::unique_ptr<PictureRows> source,
                                                    std::stop_token stop) {
    if (source == nullptr)
        return source;
    return std::make_unique<ReadAheadRows>(std::move(source), std::move(stop));
}

QSize PictureRows::turnedSize(QSize size, QImageIOHandler::Transformations turn) {
    return quarters(turn) ? size.transposed() : size;
}

} // namespace orvanta
