#include "OrvantaKit/image/PictureWriter.h"

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <utility>
#include <vector>

namespace orvanta {
namespace {

// How a PNG is squeezed: zlib's fastest level, every row filtered by the row above it. On what
// people copy (screens, drawings, photographs) that takes a third of the time of libpng's
// defaults, for files a tenth larger at most.
constexpr int pngLevel = 1;
constexpr int pngFilter = PNG_FILTER_UP;

// A file grows in memory: room for the most it may take is set aside at once (the system gives
// pages only as they are written), so growing never copies it.
struct Output {
    Bytes bytes;
    std::size_t limit;
    bool over = false;

    explicit Output(std::size_t most) : limit(most) { bytes.reserve(std::min(most, growthRoom)); }

    void append(const std::uint8_t* data, std::size_t length) {
        if (over || length > limit - bytes.size()) {
            over = true;
            return;
        }
        bytes.insert(bytes.end(), data, data + length);
    }

    // What is set aside at most: a limit beyond it (a TIFF has none) grows by doubling.
    static constexpr std::size_t growthRoom = std::size_t(1) << 30;
};

// A writer into a limited Output: the library's own row and end steps, each false on its error;
// the limit and the failure are kept the same way for every format.
class LimitedWriter : public PictureWriter {
public:
    bool add(const std::uint8_t* row) override {
        ok_ = ok_ && writeRow(row);
        overLimit_ = output_.over;
        return ok_ && !overLimit_;
    }

    std::optional<Bytes> finish() override {
        ok_ = ok_ && writeEnd();
        overLimit_ = output_.over;
        if (!ok_ || overLimit_)
            return std::nullopt;
        return std::move(output_.bytes);
    }

protected:
    explicit LimitedWriter(std::size_t maxBytes) : output_(maxBytes) {}
    virtual bool writeRow(const std::uint8_t* row) = 0;
    virtual bool writeEnd() = 0;

    Output output_;
    bool ok_ = false;
};

// ---- PNG through libpng

void pngOutputWrite(png_structp png, png_bytep data, png_size_t length) {
    static_cast<Output*>(png_get_io_ptr(png))->append(data, length);
}
void pngOutputFlush(png_structp) {}
void pngOutputWarning(png_structp, png_const_charp) {}
[[noreturn]] void pngOutputError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Each libpng step that may jump back on an error lives alone in a function with nothing to
// destroy, so the jump skips no destructor.
bool pngOutputHeader(png_structp png, png_infop info, int width, int height, bool alpha) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, pngLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, pngFilter);
    png_write_info(png, info);
    // Rows come with 4 bytes a pixel: an opaque picture's fourth is dropped.
    if (!alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    return true;
}

bool pngOutputRow(png_structp png, const std::uint8_t* row) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_row(png, row);
    return true;
}

bool pngOutputEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_write_end(png, nullptr);
    return true;
}

class PngWriter final : public LimitedWriter {
public:
    PngWriter(int width, int height, bool alpha, std::size_t maxBytes) : LimitedWriter(maxBytes) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &pngOutputError,
                                       &pngOutputWarning);
        info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
        if (info_ == nullptr)
            return;
        png_set_write_fn(png_, &output_, &pngOutputWrite, &pngOutputFlush);
        ok_ = pngOutputHeader(png_, info_, width, height, alpha);
    }
    ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

private:
    bool writeRow(const std::uint8_t* row) override { return pngOutputRow(png_, row); }
    bool writeEnd() override { return pngOutputEnd(png_); }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// ---- JPEG through libjpeg

struct JpegOutputFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegOutputError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegOutputFailure*>(info->err)->jump, 1);
}
void jpegOutputMessage(j_common_ptr, int) {}

// libjpeg's destination: a buffer emptied into the file as it fills.
struct JpegDestination {
    static constexpr std::size_t bufferSize = 64 * 1024;

    jpeg_destination_mgr manager{};
    Output* output = nullptr;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(bufferSize);

    static void start(j_compress_ptr info) {
        auto* self = reinterpret_cast<JpegDestination*>(info->dest);
        self->manager.next_output_byte = self->buffer.data();
        self->manager.free_in_buffer = self->buffer.size();
    }
    static boolean empty(j_compress_ptr info) {
        auto* self = reinterpret_cast<JpegDestination*>(info->dest);
        self->output->append(self->buffer.data(), self->buffer.size());
        start(info);
        return TRUE;
    }
    static void end(j_compress_ptr info) {
        auto* self = reinterpret_cast<JpegDestination*>(info->dest);
        self->output->append(self->buffer.data(),
                             self->buffer.size() - self->manager.free_in_buffer);
    }
};

struct JpegCompression {
    jpeg_compress_struct info{};
    JpegOutputFailure failure{};
    JpegDestination destination;
    bool made = false;

    ~JpegCompression() {
        if (made)
            jpeg_destroy_compress(&info);
    }
};

bool jpegOutputStart(JpegCompression& jpeg, int width, int height, int quality) {
    jpeg.info.err = jpeg_std_error(&jpeg.failure.manager);
    jpeg.failure.manager.error_exit = &jpegOutputError;
    jpeg.failure.manager.emit_message = &jpegOutputMessage;
    if (setjmp(jpeg.failure.jump))
        return false;
    jpeg_create_compress(&jpeg.info);
    jpeg.made = true;
    jpeg.destination.manager.init_destination = &JpegDestination::start;
    jpeg.destination.manager.empty_output_buffer = &JpegDestination::empty;
    jpeg.destination.manager.term_destination = &JpegDestination::end;
    jpeg.info.dest = &jpeg.destination.manager;
    jpeg.info.image_width = JDIMENSION(width);
    jpeg.info.image_height = JDIMENSION(height);
    jpeg.info.input_components = 4;
    jpeg.info.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&jpeg.info);
    jpeg_set_quality(&jpeg.info, quality, TRUE);
    jpeg_start_compress(&jpeg.info, TRUE);
    return true;
}

bool jpegOutputRow(JpegCompression& jpeg, const std::uint8_t* row) {
    if (setjmp(jpeg.failure.jump))
        return false;
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    return jpeg_write_scanlines(&jpeg.info, rows, 1) == 1;
}

bool jpegOutputEnd(JpegCompression& jpeg) {
    if (setjmp(jpeg.failure.jump))
        return false;
    jpeg_finish_compress(&jpeg.info);
    return true;
}

class JpegWriter final : public LimitedWriter {
public:
    JpegWriter(int width, int height, int quality, std::size_t maxBytes) : LimitedWriter(maxBytes) {
        jpeg_.destination.output = &output_;
        ok_ = jpegOutputStart(jpeg_, width, height, quality);
    }

private:
    bool writeRow(const std::uint8_t* row) override { return jpegOutputRow(jpeg_, row); }
    bool writeEnd() override { return jpegOutputEnd(jpeg_); }

    JpegCompression jpeg_;
};

// ---- TIFF through libtiff

// libtiff writes through these, seeking back to fill in where its strips went.
struct TiffOutput {
    Bytes bytes;
    std::size_t at = 0;
};

tmsize_t tiffOutputRead(thandle_t handle, void* into, tmsize_t size) {
    auto* out = static_cast<TiffOutput*>(handle);
    const std::size_t length = std::min(std::size_t(std::max<tmsize_t>(size, 0)),
                                        out->bytes.size() - std::min(out->at, out->bytes.size()));
    std::memcpy(into, out->bytes.data() + out->at, length);
    out->at += length;
    return tmsize_t(length);
}

tmsize_t tiffOutputWrite(thandle_t handle, void* data, tmsize_t size) {
    auto* out = static_cast<TiffOutput*>(handle);
    const auto length = std::size_t(std::max<tmsize_t>(size, 0));
    if (out->bytes.size() < out->at + length)
        out->bytes.resize(out->at + length);
    std::memcpy(out->bytes.data() + out->at, data, length);
    out->at += length;
    return tmsize_t(length);
}

toff_t tiffOutputSeek(thandle_t handle, toff_t offset, int whence) {
    auto* out = static_cast<TiffOutput*>(handle);
    const std::size_t from = whence == SEEK_CUR   ? out->at
                             : whence == SEEK_END ? out->bytes.size()
                                                  : 0;
    out->at = from + std::size_t(offset);
    return toff_t(out->at);
}

int tiffOutputClose(thandle_t) {
    return 0;
}
toff_t tiffOutputSize(thandle_t handle) {
    return toff_t(static_cast<TiffOutput*>(handle)->bytes.size());
}
int tiffOutputMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffOutputUnmap(thandle_t, void*, toff_t) {}
// Nothing libtiff finds reaches standard error: a failed write is a failed paste, no more.
int tiffOutputSilence(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

class TiffWriter final : public PictureWriter {
public:
    // Rows a strip holds: strips of about this many bytes each compress well and cost little.
    static constexpr std::size_t stripBytes = 256 * 1024;

    TiffWriter(int width, int height, bool alpha)
        : width_(width), alpha_(alpha), line_(std::size_t(width) * (alpha ? 4 : 3)) {
        // Set aside for the pixels as they are, and a little: the system gives pages only as
        // they are written, and growing by doubling would copy the file.
        const std::size_t raw = std::size_t(width) * std::size_t(height) * (alpha ? 4 : 3);
        output_.bytes.reserve(raw + raw / 64 + (1 << 20));
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, &tiffOutputSilence, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, &tiffOutputSilence, nullptr);
        tiff_ = TIFFClientOpenExt("clipboard", "w", &output_, &tiffOutputRead, &tiffOutputWrite,
                                  &tiffOutputSeek, &tiffOutputClose, &tiffOutputSize,
                                  &tiffOutputMap, &tiffOutputUnmap, options);
        TIFFOpenOptionsFree(options);
        if (tiff_ == nullptr)
            return;
        const int samples = alpha ? 4 : 3;
        const auto rowsPerStrip =
            std::max<std::size_t>(1, stripBytes / (std::size_t(width) * std::size_t(samples)));
        ok_ = TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, std::uint32_t(width)) &&
              TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, std::uint32_t(height)) &&
              TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 8) &&
              TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
              TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, std::uint32_t(rowsPerStrip));
        if (ok_ && alpha) {
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            ok_ = TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, 1, extra) != 0;
        }
    }
    ~TiffWriter() override {
        if (tiff_ != nullptr)
            TIFFClose(tiff_);
    }
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    bool add(const std::uint8_t* row) override {
        if (!ok_)
            return false;
        // libtiff works on the row where it lies (its predictor does): it gets a copy.
        if (alpha_)
            std::memcpy(line_.data(), row, line_.size());
        else
            // Red, green and blue, the fourth byte of each pixel left out.
            libyuv::ARGBToRGB24(row, 0, line_.data(), 0, width_, 1);
        ok_ = TIFFWriteScanline(tiff_, line_.data(), std::uint32_t(row_++)) == 1;
        return ok_;
    }

    std::optional<Bytes> finish() override {
        if (!ok_ || tiff_ == nullptr)
            return std::nullopt;
        ok_ = TIFFWriteDirectory(tiff_) == 1;
        TIFFClose(std::exchange(tiff_, nullptr));
        if (!ok_)
            return std::nullopt;
        return std::move(output_.bytes);
    }

private:
    TiffOutput output_;
    TIFF* tiff_ = nullptr;
    const int width_;
    const bool alpha_;
    Bytes line_;
    int row_ = 0;
    bool ok_ = false;
};

} // namespace

std::unique_ptr<PictureWriter> PictureWriter::png(int width, int height, bool alpha,
                                                  std::size_t maxBytes) {
    return std::make_unique<PngWriter>(width, height, alpha, maxBytes);
}

std::unique_ptr<PictureWriter> PictureWriter::jpeg(int width, int height, int quality,
                                                   std::size_t maxBytes) {
    return std::make_unique<JpegWriter>(width, height, quality, maxBytes);
}

std::unique_ptr<PictureWriter> PictureWriter::tiff(int width, int height, bool alpha) {
    return std::make_unique<TiffWriter>(width, height, alpha);
}

} // namespace orvanta
