#include "platform/x11/X11Capture.h"

#include "OrvantaKit/support/Log.h"
#include "platform/desktop/PicturePool.h"
#include "platform/x11/X11Connect.h"
#include "platform/x11/XcbReply.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace orvanta {
namespace {

constexpr const char* displayGoneError = "the display is no longer available";

using Clock = std::chrono::steady_clock;

bool overlaps(const xcb_rectangle_t& area, const X11DisplayServer::PixelArea& display) {
    return area.x < display.x + static_cast<std::int64_t>(display.width) &&
           display.x < area.x + static_cast<std::int64_t>(area.width) &&
           area.y < display.y + static_cast<std::int64_t>(display.height) &&
           display.y < area.y + static_cast<std::int64_t>(area.height);
}

// libyuv's "ARGB" is BGRA in memory, as the server's 32-bit pixels are on this byte order.
bool toNV12(const std::uint8_t* from, int fromStride, std::uint8_t* luma, int lumaStride,
            std::uint8_t* chroma, int chromaStride, int width, int height) {
    return libyuv::ARGBToNV12(from, fromStride, luma, lumaStride, chroma, chromaStride, width,
                              height) == 0;
}

// Pictures at least this tall are converted in two halves at once.
constexpr int splitHeight = 64;

// A consumer that never says it took a picture (the word was lost, or the picture is held back
// on purpose) holds the capture at most this long before it is asked again.
constexpr auto takenWithin = std::chrono::seconds(1);

} // namespace

// A second thread that runs one job at a time for the grab and says when it is done.
class X11Grab::Helper {
public:
    Helper() : thread_([this] { run(); }) {}
    ~Helper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void start(std::function<bool()> job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
            done_ = false;
        }
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        return result_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || job_; });
            if (stopping_)
                return;
            auto job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            const bool result = job();
            lock.lock();
            result_ = result;
            done_ = true;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<bool()> job_;
    bool done_ = true;
    bool result_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

std::unique_ptr<X11Grab> X11Grab::open(xcb_connection_t* connection, xcb_window_t root,
                                       std::string& error) {
    const auto* setup = xcb_get_setup(connection);
    bool depth24 = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem != 0;
         xcb_format_next(&formats))
        if (formats.data->depth == 24 && formats.data->bits_per_pixel == 32)
            depth24 = true;
    xcb_screen_t* screen = nullptr;
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem != 0;
         xcb_screen_next(&screens))
        if (screens.data->root == root)
            screen = screens.data;
    if (!depth24 || screen == nullptr || screen->root_depth != 24 ||
        setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        error = "the X server's screen is not 24-bit colour in 32-bit pixels";
        return nullptr;
    }
    const auto* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    auto version = extension != nullptr && extension->present != 0
                       ? own(xcb_shm_query_version_reply(
                             connection, xcb_shm_query_version(connection), nullptr))
                       : own<xcb_shm_query_version_reply_t>(nullptr);
    // Segments are passed as file descriptors, which SHM offers from 1.2 on.
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 2)) {
        error = "the X server offers no shared memory (MIT-SHM 1.2)";
        return nullptr;
    }
    std::unique_ptr<X11Grab> grab(new X11Grab());
    grab->connection_ = connection;
    grab->root_ = root;
    return grab;
}

X11Grab::~X11Grab() {
    release();
}

void X11Grab::release() {
    if (segment_ != 0) {
        xcb_shm_detach(connection_, segment_);
        xcb_flush(connection_);
        segment_ = 0;
    }
    if (memory_ != nullptr) {
        ::munmap(memory_, size_);
        memory_ = nullptr;
    }
    size_ = 0;
}

bool X11Grab::reserve(std::size_t bytes) {
    if (bytes <= size_)
        return true;
    release();
    const int fd = ::memfd_create("x11-capture", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        ::close(fd);
        return false;
    }
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    const std::uint32_t segment = xcb_generate_id(connection_);
    // The server takes the descriptor over (xcb closes our copy once it is sent).
    if (auto failed = own(xcb_request_check(
            connection_, xcb_shm_attach_fd_checked(connection_, segment, fd, 0)))) {
        ::munmap(mapped, bytes);
        return false;
    }
    memory_ = static_cast<std::uint8_t*>(mapped);
    size_ = bytes;
    segment_ = segment;
    return true;
}

bool X11Grab::copy(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > 0x7fff || height > 0x7fff)
        return false;
    if (!reserve(static_cast<std::size_t>(width) * height * 4))
        return false;
    auto reply = own(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, root_, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment_, 0),
        nullptr));
    if (!reply)
        return false;
    width_ = width;
    height_ = height;
    return true;
}

bool X11Grab::convert(CapturedPicture& picture) {
    if (memory_ == nullptr || width_ == 0 || picture.width <= 0 || picture.height <= 0)
        return false;
    picture.matrix = matrix;
    auto* luma = const_cast<std::uint8_t*>(picture.luma);
    auto* chroma = const_cast<std::uint8_t*>(picture.chroma);
    const std::uint8_t* from = memory_;
    int fromStride = stride();
    if (static_cast<std::uint32_t>(picture.width) != width_ ||
        static_cast<std::uint32_t>(picture.height) != height_) {
        scaled_.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
        if (libyuv::ARGBScale(memory_, stride(), static_cast<int>(width_),
                              static_cast<int>(height_), scaled_.data(), picture.width * 4,
                              picture.width, picture.height, libyuv::kFilterBilinear) != 0)
            return false;
        from = scaled_.data();
        fromStride = picture.width * 4;
    }
    if (picture.height < splitHeight)
        return toNV12(from, fromStride, luma, picture.lumaStride, chroma, picture.chromaStride,
                      picture.width, picture.height);
    // Two rows make a row of chroma: the halves meet on an even row.
    const int top = picture.height / 2 & ~1;
    if (!helper_)
        helper_ = std::make_unique<Helper>();
    helper_->start([=, &picture] {
        return toNV12(from, fromStride, luma, picture.lumaStride, chroma, picture.chromaStride,
                      picture.width, top);
    });
    const bool bottom =
        toNV12(from + static_cast<std::ptrdiff_t>(top) * fromStride, fromStride,
               luma + static_cast<std::ptrdiff_t>(top) * picture.lumaStride, picture.lumaStride,
               chroma + static_cast<std::ptrdiff_t>(top / 2) * picture.chromaStride,
               picture.chromaStride, picture.width, picture.height - top);
    return helper_->wait() && bottom;
}

bool X11Grab::capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                      CapturedPicture& picture) {
    if (static_cast<std::uint32_t>(picture.width) != width ||
        static_cast<std::uint32_t>(picture.height) != height || picture.height < 4 * splitHeight)
        return copy(x, y, width, height) && convert(picture);
    if (width > 0x7fff || height > 0x7fff || !reserve(static_cast<std::size_t>(width) * height * 4))
        return false;
    // Whole rows of the rectangle, so the bands lie in the segment as the whole would; an even
    // number of rows each, as two rows make a row of chroma.
    constexpr int bands = 4;
    const int rows = picture.height / bands & ~1;
    xcb_shm_get_image_cookie_t cookies[bands];
    for (int band = 0; band < bands; ++band) {
        const int top = band * rows;
        const int count = band + 1 < bands ? rows : picture.height - top;
        cookies[band] = xcb_shm_get_image(
            connection_, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + top),
            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(count), ~0u,
            XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, static_cast<std::uint32_t>(top) * width * 4);
    }
    xcb_flush(connection_);
    picture.matrix = matrix;
    auto* luma = const_cast<std::uint8_t*>(picture.luma);
    auto* chroma = const_cast<std::uint8_t*>(picture.chroma);
    bool good = true;
    for (int band = 0; band < bands; ++band) {
        if (!good) {
            xcb_discard_reply(connection_, cookies[band].sequence);
            continue;
        }
        const int top = band * rows;
        const int count = band + 1 < bands ? rows : picture.height - top;
        good =
            own(xcb_shm_get_image_reply(connection_, cookies[band], nullptr)) != nullptr &&
            toNV12(memory_ + static_cast<std::ptrdiff_t>(top) * width * 4,
                   static_cast<int>(width) * 4,
                   luma + static_cast<std::ptrdiff_t>(top) * picture.lumaStride, picture.lumaStride,
                   chroma + static_cast<std::ptrdiff_t>(top / 2) * picture.chromaStride,
                   picture.chromaStride, picture.width, count);
    }
    if (good) {
        width_ = width;
        height_ = height;
    }
    return good;
}

bool X11Grab::captureAreas(std::int32_t x, std::int32_t y, const std::vector<Area>& areas,
                           CapturedPicture& picture) {
    std::vector<Area> even;
    std::size_t bytes = 0;
    for (const auto& area : areas) {
        const int left = std::max(area.x, 0) & ~1;
        const int top = std::max(area.y, 0) & ~1;
        const int right = std::min(picture.width, (area.x + area.width + 1) & ~1);
        const int bottom = std::min(picture.height, (area.y + area.height + 1) & ~1);
        if (right <= left || bottom <= top)
            continue;
        even.push_back({left, top, right - left, bottom - top});
        bytes +=
            static_cast<std::size_t>(right - left) * static_cast<std::size_t>(bottom - top) * 4;
    }
    if (even.empty())
        return true;
    if (!reserve(bytes))
        return false;
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    std::size_t offset = 0;
    for (const auto& area : even) {
        cookies.push_back(xcb_shm_get_image(
            connection_, root_, static_cast<std::int16_t>(x + area.x),
            static_cast<std::int16_t>(y + area.y), static_cast<std::uint16_t>(area.width),
            static_cast<std::uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
            static_cast<std::uint32_t>(offset)));
        offset += static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4;
    }
    xcb_flush(connection_);
    picture.matrix = matrix;
    auto* luma = const_cast<std::uint8_t*>(picture.luma);
    auto* chroma = const_cast<std::uint8_t*>(picture.chroma);
    bool good = true;
    offset = 0;
    for (std::size_t index = 0; index < even.size(); ++index) {
        const auto& area = even[index];
        if (!good) {
            xcb_discard_reply(connection_, cookies[index].sequence);
            continue;
        }
        good =
            own(xcb_shm_get_image_reply(connection_, cookies[index], nullptr)) != nullptr &&
            toNV12(memory_ + offset, area.width * 4,
                   luma + static_cast<std::ptrdiff_t>(area.y) * picture.lumaStride + area.x,
                   picture.lumaStride,
                   chroma + static_cast<std::ptrdiff_t>(area.y / 2) * picture.chromaStride + area.x,
                   picture.chromaStride, area.width, area.height);
        offset += static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4;
    }
    // The segment no longer holds one whole copy.
    width_ = 0;
    height_ = 0;
    return good;
}

void StaleAreas::damaged(X11Grab::Area area) {
    const int left = std::max(area.x, 0);
    const int top = std::max(area.y, 0);
    const int right = std::min(width_, area.x + area.width);
    const int bottom = std::min(height_, area.y + area.height);
    if (right <= left || bottom <= top)
        return;
    const X11Grab::Area clipped{left, top, right - left, bottom - top};
    const auto contains = [&](const X11Grab::Area& outer) {
        return outer.x <= left && outer.y <= top && outer.x + outer.width >= right &&
               outer.y + outer.height >= bottom;
    };
    const double whole = wholeShare * width_ * height_;
    for (auto& [picture, missing] : pictures_) {
        if (missing.all || std::any_of(missing.areas.begin(), missing.areas.end(), contains))
            continue;
        missing.areas.push_back(clipped);
        if (missing.areas.size() > mostAreas) {
            X11Grab::Area around = missing.areas.front();
            for (const auto& each : missing.areas) {
                const int x1 = std::max(around.x + around.width, each.x + each.width);
                const int y1 = std::max(around.y + around.height, each.y + each.height);
                around.x = std::min(around.x, each.x);
                around.y = std::min(around.y, each.y);
                around.width = x1 - around.x;
                around.height = y1 - around.y;
            }
            missing.areas = {around};
        }
        double sum = 0;
        for (const auto& each : missing.areas)
            sum += static_cast<double>(each.width) * each.height;
        if (sum >= whole) {
            missing.all = true;
            missing.areas.clear();
        }
    }
}

void StaleAreas::damagedAll() {
    for (auto& [picture, missing] : pictures_) {
        missing.all = true;
        missing.areas.clear();
    }
}

std::optional<std::vector<X11Grab::Area>> StaleAreas::missing(const void* picture) const {
    const auto found = pictures_.find(picture);
    if (found == pictures_.end() || found->second.all)
        return std::nullopt;
    return found->second.areas;
}

void StaleAreas::drawn(const void* picture) {
    pictures_[picture] = Missing{};
}

// One running capture of one display, on a connection and a thread of its own.
class X11Stream final : public CaptureStream {
public:
    X11Stream(std::string displayName, std::shared_ptr<X11DisplayServer> displays,
              DisplayID display, CaptureConfiguration config, std::weak_ptr<CaptureOutput> output,
              CaptureQueue screen, std::shared_ptr<CaptureStream> sound)
        : displayName_(std::move(displayName)), displays_(std::move(displays)), display_(display),
          config_(config), output_(std::move(output)), screen_(std::move(screen)),
          sound_(std::move(sound)),
          pool_(std::make_shared<PicturePool>(config.width, config.height,
                                              std::max(1, config.queueDepth))),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~X11Stream() override {
        stopCapture();
        if (wake_ >= 0)
            ::close(wake_);
    }

    void pictureWanted() override { wake(); }

    std::optional<std::string> startCapture() override {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            if (running_)
                return std::nullopt;
            // It ended by itself: the display had gone. Start afresh.
            finish();
        }
        if (!displays_->pixelArea(display_))
            return std::string(displayGoneError);
        const auto connected = connectX11(displayName_);
        if (!connected)
            return "no X server answers on " + displayName_;
        connection_ = connected->connection;
        std::string error;
        grab_ = X11Grab::open(connection_, connected->root, error);
        if (!grab_) {
            closeConnection();
            return error;
        }
        const auto* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        const auto* fixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
        if (damage == nullptr || damage->present == 0 || fixes == nullptr || fixes->present == 0) {
            closeConnection();
            return std::string("the X server offers no DAMAGE extension");
        }
        // DAMAGE answers only clients that said which version they speak (and XFixes first).
        own(xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0),
                                           nullptr));
        own(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1),
                                           nullptr));
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        damage_ = xcb_generate_id(connection_);
        if (own(xcb_request_check(
                connection_, xcb_damage_create_checked(connection_, damage_, connected->root,
                                                       XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES)))) {
            closeConnection();
            return std::string("the X server refused to report damage");
        }
        if (wake_ < 0) {
            closeConnection();
            return std::string("no event descriptor to wake the capture");
        }
        if (sound_)
            if (auto failed = sound_->startCapture())
                Log::line("x11: the sound capture did not start (" + *failed + ")");
        running_ = true;
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
        return std::nullopt;
    }

    void stopCapture() override {
        std::lock_guard lock(mutex_);
        finish();
    }

private:
    // With the lock held.
    void finish() {
        if (thread_.joinable()) {
            stopping_ = true;
            wake();
            thread_.join();
        }
        if (sound_)
            sound_->stopCapture();
        running_ = false;
        closeConnection();
    }

    void closeConnection() {
        grab_.reset();
        if (connection_ != nullptr)
            xcb_disconnect(connection_);
        connection_ = nullptr;
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }

    void run() {
        const auto interval = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(config_.minimumFrameInterval, 1.0 / 60)));
        auto area = displays_->pixelArea(display_);
        const auto scaledFrom = [this](const X11DisplayServer::PixelArea& rectangle) {
            return rectangle.width != static_cast<std::uint32_t>(config_.width) ||
                   rectangle.height != static_cast<std::uint32_t>(config_.height);
        };
        bool scaled = area && scaledFrom(*area);
        StaleAreas stale(config_.width, config_.height);
        // The first picture shows the screen as it is.
        bool dirty = true;
        // A change waits for the consumer to take the last picture: from the moment it is
        // handed over (it may still be on its way to the consumer) until the consumer says it
        // took one, and while the consumer says it has one waiting.
        bool held = false;
        bool handedOver = false;
        auto handedAt = Clock::now();
        auto next = Clock::now();
        const int xfd = xcb_get_file_descriptor(connection_);
        while (!stopping_) {
            int timeout = 1000;
            if (dirty && !held) {
                const auto wait =
                    std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
                timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1000));
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR)
                break;
            if (stopping_)
                break;
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
                handedOver = false;
            }
            bool damaged = false;
            while (auto* event = xcb_poll_for_event(connection_)) {
                if ((event->response_type & 0x7f) == damageEvent_) {
                    const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                    damaged = true;
                    if (area && overlaps(notify->area, *area)) {
                        dirty = true;
                        stale.damaged({notify->area.x - area->x, notify->area.y - area->y,
                                       notify->area.width, notify->area.height});
                    }
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection_) != 0) {
                stopWithError("the connection to the X server was lost");
                return;
            }
            // Rectangles are reported as they are drawn; the region they add up to is not
            // needed.
            if (damaged) {
                xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
                xcb_flush(connection_);
            }
            const auto now = displays_->pixelArea(display_);
            if (!now) {
                stopWithError(displayGoneError);
                return;
            }
            if (now != area) {
                area = now;
                scaled = scaledFrom(*area);
                dirty = true;
                stale.damagedAll();
            }
            if (!dirty || Clock::now() < next)
                continue;
            if (config_.pictureWanted) {
                held = (handedOver && Clock::now() - handedAt < takenWithin) ||
                       !config_.pictureWanted();
                if (held)
                    continue;
            }
            next = Clock::now() + interval;
            auto buffer = pool_->take();
            if (!buffer)
                continue;
            // A rectangle the framebuffer does not hold yet (a display being re-moded) is
            // tried again next time.
            const auto missing = scaled ? std::nullopt : stale.missing(buffer.get());
            if (missing
                    ? !grab_->captureAreas(area->x, area->y, *missing, buffer->picture)
                    : !grab_->capture(area->x, area->y, area->width, area->height, buffer->picture))
                continue;
            stale.drawn(buffer.get());
            dirty = false;
            handedOver = true;
            handedAt = Clock::now();
            std::shared_ptr<const CapturedPicture> picture(buffer, &buffer->picture);
            screen_([output = output_, picture = std::move(picture)] {
                if (const auto owner = output.lock())
                    owner->screenSample(ScreenSample{true, FrameStatus::complete, picture});
            });
        }
    }

    void stopWithError(const std::string& error) {
        running_ = false;
        screen_([output = output_, error] {
            if (const auto owner = output.lock())
                owner->stoppedWithError(error);
        });
    }

    const std::string displayName_;
    const std::shared_ptr<X11DisplayServer> displays_;
    const DisplayID display_;
    const CaptureConfiguration config_;
    const std::weak_ptr<CaptureOutput> output_;
    const CaptureQueue screen_;
    const std::shared_ptr<CaptureStream> sound_;
    const std::shared_ptr<PicturePool> pool_;

    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> running_ = false;
    std::atomic<bool> stopping_ = false;
    // The thread's while it runs.
    xcb_connection_t* connection_ = nullptr;
    std::unique_ptr<X11Grab> grab_;
    xcb_damage_damage_t damage_ = 0;
    std::uint8_t damageEvent_ = 0;
    // Wakes the thread to stop, or to capture what it held back: the stream's whole life.
    const int wake_;
};

std::shared_ptr<X11Capture> X11Capture::make(std::string displayName,
                                             std::shared_ptr<X11DisplayServer> displays,
                                             std::shared_ptr<CaptureService> sound) {
    std::shared_ptr<X11Capture> capture(new X11Capture());
    capture->displayName_ = std::move(displayName);
    capture->displays_ = std::move(displays);
    capture->sound_ = std::move(sound);
    return capture;
}

bool X11Capture::recordingAllowed() const {
    // An X server lets every client of it read the screen.
    return true;
}

std::variant<std::vector<ShareableDisplay>, std::string> X11Capture::shareableDisplays() {
    const auto ids = displays_->onlineDisplays();
    if (!ids)
        return std::string("the X server's displays cannot be listed");
    std::vector<ShareableDisplay> shareable;
    for (const auto id : *ids) {
        const auto facts = displays_->display(id);
        if (!facts || facts->asleep || !(facts->bounds.size.width > 0))
            continue;
        shareable.push_back(ShareableDisplay{id, facts->bounds.size.width,
                                             facts->bounds.size.height,
                                             facts->pixelWidth / facts->bounds.size.width});
    }
    return shareable;
}

std::variant<std::shared_ptr<CaptureStream>, std::string>
X11Capture::makeStream(DisplayID display, const CaptureConfiguration& configuration,
                       std::weak_ptr<CaptureOutput> output, CaptureQueue screenQueue,
                       CaptureQueue soundQueue) {
    if (configuration.width <= 0 || configuration.height <= 0)
        return std::string("the stream's size is empty");
    std::shared_ptr<CaptureStream> sound;
    if (configuration.capturesAudio && sound_) {
        auto made =
            sound_->makeStream(display, configuration, output, screenQueue, std::move(soundQueue));
        if (auto* stream = std::get_if<std::shared_ptr<CaptureStream>>(&made))
            sound = std::move(*stream);
        else
            Log::line("x11: no sound capture (" + std::get<std::string>(made) + ")");
    }
    return std::shared_ptr<CaptureStream>(
        std::make_shared<X11Stream>(displayName_, displays_, display, configuration,
                                    std::move(output), std::move(screenQueue), std::move(sound)));
}

} // namespace orvanta
