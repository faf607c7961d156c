// Clipboard images both ways through the host program on a private X server, beside what the image
// libraries alone take for the same work:
//   - a 2048 × 2048 desktop screenshot as a PNG copied on X (xclip): from the copy taking the
//     clipboard to its image leaving the host for the device (its header reaching the device),
//     against libpng decoding it whole and encoding it whole as the host does;
//   - a device's 2048 × 2048 PNG of a photograph's detail: from its last byte leaving the device
//     to the host taking the X clipboard with it, pasteable, against libpng decoding it whole and
//     libtiff writing it whole as the host writes the TIFF beside it.
// Each line gives the host's part, the libraries' time and their ratio (the aim: 1.5 or less), and
// the data channel's own time for the image. Medians of a few rounds. It works to a time budget
// (tools/bench/Budget.h); it reports and never fails on its figures, only when an image doesn't
// arrive.

#include "OrvantaKit/wire/ChannelMessage.h"
#include "e2e/HostProcess.h"
#include "tools/bench/Budget.h"
#include "tools/testdevice/PrivateNetwork.h"
#include "tools/testdevice/SessionDevice.h"

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <png.h>
#include <string>
#include <tiffio.h>
#include <vector>

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

// How long the whole run may take on a quiet machine.
constexpr double quietSeconds = 100;
constexpr int rounds = 5;
constexpr int side = 2048;
// As the host writes PNGs: zlib's fastest level, each row filtered by the one above.
constexpr int pngLevel = 1;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Bytes pngOf(const QImage& picture) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(picture);
    return Bytes(out.begin(), out.end());
}

// A desktop as a screenshot shows it: a wallpaper, windows with title bars and lines of text, a
// photograph in one of them.
QImage screenshot() {
    QImage picture(side, side, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient wallpaper(0, 0, side, side);
    wallpaper.setColorAt(0, QColor(30, 60, 110));
    wallpaper.setColorAt(1, QColor(120, 40, 90));
    painter.fillRect(picture.rect(), wallpaper);
    painter.setFont(QFont("DejaVu Sans", 13));
    for (int window = 0; window < 6; ++window) {
        const QRect frame(60 + window * 300, 80 + window * 260, 1100, 800);
        painter.fillRect(frame, QColor(246, 246, 246));
        painter.fillRect(QRect(frame.topLeft(), QSize(frame.width(), 34)), QColor(52, 56, 64));
        painter.setPen(Qt::white);
        painter.drawText(frame.adjusted(12, 6, 0, 0), "Window " + QString::number(window + 1));
        painter.setPen(QColor(30, 30, 30));
        for (int line = 0; line < 34; ++line)
            painter.drawText(frame.left() + 16, frame.top() + 60 + line * 21,
                             QString("Line %1 of a document, with words of some length, "
                                     "numbers 0123456789 and punctuation; as people write.")
                                 .arg(line + 1));
    }
    painter.end();
    // A photograph's worth of detail in the last window.
    std::uint32_t noise = 7;
    for (int y = 1400; y < 1860; ++y)
        for (int x = 1600; x < 2000; ++x) {
            noise = noise * 1664525u + 1013904223u;
            picture.setPixel(x, y, qRgb((x + y) / 16 + (noise >> 29), y / 8, x / 9));
        }
    return picture;
}

// A photograph's detail, as a device's camera gives it: gradients and a little noise everywhere.
QImage photograph() {
    QImage picture(side, side, QImage::Format_RGB32);
    std::uint32_t noise = 11;
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < side; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28);
            line[x] = qRgb((x / 9 + grain) & 0xFF, (y / 9 + grain) & 0xFF, ((x + y) / 17) & 0xFF);
        }
    }
    return picture;
}

// ---- the libraries alone

struct Decoded {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

Decoded decodeWithLibpng(const Bytes& file) {
    Decoded decoded;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return decoded;
    image.format = PNG_FORMAT_RGBA;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr))
        return {};
    decoded.width = int(image.width);
    decoded.height = int(image.height);
    return decoded;
}

// What libpng takes to write the picture as the host does; the file goes nowhere.
void encodeWithLibpng(const Decoded& picture) {
    FILE* nowhere = std::fopen("/dev/null", "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, nowhere);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, pngLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    std::vector<png_bytep> rows(std::size_t(picture.height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(picture.pixels.data() + y * std::size_t(picture.width) * 4);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(nowhere);
}

// What libtiff takes to write the picture as the host writes its TIFF.
void encodeWithLibtiff(const Decoded& picture, const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr)
        return;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(picture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(picture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(64));
    std::vector<std::uint8_t> row(std::size_t(picture.width) * 3);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* from = picture.pixels.data() + std::size_t(y) * picture.width * 4;
        for (int x = 0; x < picture.width; ++x)
            std::copy(from + x * 4, from + x * 4 + 3, row.data() + x * 3);
        TIFFWriteScanline(tiff, row.data(), std::uint32_t(y));
    }
    TIFFClose(tiff);
}

// ---- the X clipboard, watched

// Tells when the CLIPBOARD selection changes hands, on a connection of its own.
class OwnerWatch {
public:
    OwnerWatch() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_) != 0)
            return;
        const auto* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (xfixes == nullptr || !xfixes->present)
            return;
        event_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        std::free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
        const char name[] = "CLIPBOARD";
        auto* atom =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        xcb_xfixes_select_selection_input(c_, screen->root, atom->atom,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        std::free(atom);
        xcb_flush(c_);
        ready_ = true;
    }
    ~OwnerWatch() { xcb_disconnect(c_); }
    OwnerWatch(const OwnerWatch&) = delete;
    OwnerWatch& operator=(const OwnerWatch&) = delete;

    bool ready() const { return ready_; }

    // When the clipboard last changed hands since the last look; none when it didn't.
    std::optional<Clock::time_point> changed() {
        std::optional<Clock::time_point> at;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7F) == event_)
                at = Clock::now();
            std::free(event);
        }
        return at;
    }

private:
    xcb_connection_t* c_;
    std::uint8_t event_ = 0;
    bool ready_ = false;
};

} // namespace

int main(int argc, char** argv) {
    // Text is drawn without a display of Qt's own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The host it starts draws on the X server, where the clipboard is.
    qunsetenv("QT_QPA_PLATFORM");
    if (!testdevice::isolatedNetwork()) {
        std::puts("clipboard-image-bench: needs a private network namespace with loopback alone "
                  "(tools/netns-run as root) — nothing measured");
        return 0;
    }
    OwnerWatch watch;
    if (std::getenv("DISPLAY") == nullptr || !watch.ready()) {
        std::puts("clipboard-image-bench: needs the private X server of tools/x11-session — "
                  "nothing measured");
        return 0;
    }
    const bench::Budget budget("clipboard-image-bench", quietSeconds);
    QTemporaryDir folder;
    const Bytes desktop = pngOf(screenshot());
    const Bytes photo = pngOf(photograph());
    budget.say("a %d × %d screenshot PNG of %.1f MB, a photograph's PNG of %.1f MB", side, side,
               desktop.size() / 1e6, photo.size() / 1e6);

    // The libraries alone, on the same images.
    std::vector<double> macLibrary;
    std::vector<double> deviceLibrary;
    const std::string tiffPath = folder.filePath("library.tiff").toStdString();
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        encodeWithLibpng(decodeWithLibpng(desktop));
        macLibrary.push_back(secondsBetween(start, Clock::now()));
        start = Clock::now();
        encodeWithLibtiff(decodeWithLibpng(photo), tiffPath);
        deviceLibrary.push_back(secondsBetween(start, Clock::now()));
    }

    e2e::HostProcess host;
    const DeviceIdentity identity = host.makeIdentity();
    testdevice::SessionDevice phone("Phone");
    testdevice::writeDeviceList(host.deviceListFile(), *identity.key(), {&phone.signaling()});
    if (!host.start({"--no-advert", "--ice-address", "127.0.0.1", "--desktop", "x11"})) {
        budget.say("the host did not start:\n%s", host.log().c_str());
        return 1;
    }
    const auto macKey = identity.key()->publicKey();
    if (!phone.signaling().connect("127.0.0.1", host.port()) ||
        !phone.signaling().readChallenge()) {
        budget.say("the device could not reach the host:\n%s", host.log().c_str());
        return 1;
    }
    phone.signaling().sendHello(macKey.x963Representation(), {});
    if (!phone.readOffer(macKey)) {
        budget.say("no offer came:\n%s", host.log().c_str());
        return 1;
    }
    phone.answer(ClientScreen{1180, 820, 2.0, std::nullopt, std::nullopt, std::nullopt});
    if (!phone.pumpAlive([&] { return phone.answerer().openLabels().size() == 4; }, 30)) {
        budget.say("the channels did not open:\n%s", host.log().c_str());
        return 1;
    }
    // The session's start settles; its first look at the clipboard passes.
    phone.pumpAlive([] { return false; }, 2);

    const QString desktopFile = folder.filePath("desktop.png");
    {
        QFile out(desktopFile);
        out.open(QIODevice::WriteOnly);
        out.write(reinterpret_cast<const char*>(desktop.data()), qint64(desktop.size()));
    }
    std::vector<double> macHost;
    std::vector<double> macChannel;
    std::vector<double> deviceHost;
    std::vector<double> deviceChannel;
    std::vector<std::unique_ptr<QProcess>> owners;
    for (int round = 0; round < rounds && !budget.spent(); ++round) {
        // A screenshot copied on X.
        watch.changed();
        const auto imagesBefore = phone.answerer().images().size();
        auto xclip = std::make_unique<QProcess>();
        xclip->start("xclip",
                     {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", desktopFile});
        std::optional<Clock::time_point> copied;
        const bool arrived = phone.pumpAlive(
            [&] {
                if (!copied)
                    copied = watch.changed();
                return phone.answerer().images().size() > imagesBefore;
            },
            30);
        owners.push_back(std::move(xclip));
        const auto header = phone.answerer().imageHeaderAt();
        if (!arrived || !copied || !header) {
            budget.say("round %d: the screenshot did not reach the device:\n%s", round + 1,
                       host.log().c_str());
            return 1;
        }
        const auto whole = Clock::now();
        macHost.push_back(secondsBetween(*copied, *header));
        macChannel.push_back(secondsBetween(*header, whole));

        // The device's photograph, pasted on X.
        watch.changed();
        const auto sending = Clock::now();
        if (!phone.answerer().sendImage(ImageMessage::Format::png, photo)) {
            budget.say("round %d: the device could not send its image", round + 1);
            return 1;
        }
        std::optional<Clock::time_point> lastByte;
        std::optional<Clock::time_point> pasted;
        const bool taken = phone.pumpAlive(
            [&] {
                if (!lastByte && !phone.answerer().imageGoingOut())
                    lastByte = Clock::now();
                if (!pasted)
                    pasted = watch.changed();
                return lastByte && pasted;
            },
            30);
        if (!taken) {
            budget.say("round %d: the device's image was not pasted:\n%s", round + 1,
                       host.log().c_str());
            return 1;
        }
        deviceHost.push_back(secondsBetween(*lastByte, *pasted));
        deviceChannel.push_back(secondsBetween(sending, *lastByte));
        budget.say("round %d: the screenshot %.3f s in the host, %.3f s on the channel; the "
                   "photograph %.3f s on the channel, %.3f s in the host",
                   round + 1, macHost.back(), macChannel.back(), deviceChannel.back(),
                   deviceHost.back());
    }
    for (auto& owner : owners)
        owner->kill();

    const double macRatio = median(macHost) / median(macLibrary);
    const double deviceRatio = median(deviceHost) / median(deviceLibrary);
    budget.say("copied on X: the host %.3f s from the copy to its image leaving, libpng alone "
               "%.3f s to decode and encode it: %.2f times (aim: 1.5 or less); the data channel "
               "%.3f s for its %.1f MB",
               median(macHost), median(macLibrary), macRatio, median(macChannel),
               desktop.size() / 1e6);
    budget.say("from the device: the host %.3f s from its last byte to the pasteable copy, libpng "
               "and libtiff alone %.3f s to decode it and write its TIFF: %.2f times (aim: 1.5 or "
               "less); the data channel %.3f s for its %.1f MB",
               median(deviceHost), median(deviceLibrary), deviceRatio, median(deviceChannel),
               photo.size() / 1e6);
    budget.say("done in %.1f s of its %.0f s", budget.used(), budget.seconds());
    return 0;
}
