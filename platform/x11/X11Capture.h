#pragma once

#include "platform/desktop/CaptureService.h"
#include "platform/x11/X11DisplayServer.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace orvanta {

// A rectangle of the root window copied by the X server into a shared memory segment of ours
// (MIT-SHM), and its conversion to NV12 by libyuv. Used on one thread at a time.
class X11Grab {
public:
    // None, with the reason in `error`, when the server offers no shared memory or its screen
    // is not 24-bit colour in 32-bit pixels. The connection stays the caller's.
    static std::unique_ptr<X11Grab> open(xcb_connection_t* connection, xcb_window_t root,
                                         std::string& error);
    ~X11Grab();
    X11Grab(const X11Grab&) = delete;
    X11Grab& operator=(const X11Grab&) = delete;

    // Copies the rectangle (root window pixels) into the segment; false when the server refused
    // (the rectangle is not all on the screen) or the segment could not grow.
    bool copy(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
    // The last copy's BGRx pixels, rows `stride()` bytes apart.
    const std::uint8_t* pixels() const { return memory_; }
    int stride() const { return static_cast<int>(width_) * 4; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // libyuv converts from RGB with BT.601 coefficients only; the pictures say so, and the stream
    // describes them that way.
    static constexpr ColourMatrix matrix = ColourMatrix::bt601;

    // The last copy into the picture's planes, scaled to its size when that differs, marked with
    // `matrix`; false when libyuv refused. A large picture's top half is converted on a second
    // thread meanwhile.
    bool convert(CapturedPicture& picture);
    // Both at once: the rectangle is asked for in bands, and each band is converted while the
    // server copies the next. A picture of another size is copied whole, then scaled.
    bool capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                 CapturedPicture& picture);

    class Helper;

private:
    X11Grab() = default;
    bool reserve(std::size_t bytes);
    void release();

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    std::uint32_t segment_ = 0;
    std::uint8_t* memory_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint8_t> scaled_;
    std::unique_ptr<Helper> helper_;
};

// The screen capture of an X server: a stream copies its display's rectangle whenever DAMAGE
// says something was drawn there, at most once a frame interval, into NV12 pictures it lends out
// (an unchanged screen costs nothing). Each stream has a connection and a thread of its own.
// Sound is not captured here: with a `sound` service, a stream that asks for sound runs one of
// its streams beside it.
class X11Capture : public CaptureService, public std::enable_shared_from_this<X11Capture> {
public:
    static std::shared_ptr<X11Capture> make(std::string displayName,
                                            std::shared_ptr<X11DisplayServer> displays,
                                            std::shared_ptr<CaptureService> sound = nullptr);

    bool recordingAllowed() const override;
    std::variant<std::vector<ShareableDisplay>, std::string> shareableDisplays() override;
    std::variant<std::shared_ptr<CaptureStream>, std::string>
    makeStream(DisplayID display, const CaptureConfiguration& configuration,
               std::weak_ptr<CaptureOutput> output, CaptureQueue screenQueue,
               CaptureQueue soundQueue) override;

private:
    X11Capture() = default;

    std::string displayName_;
    std::shared_ptr<X11DisplayServer> displays_;
    std::shared_ptr<CaptureService> sound_;
};

} // namespace orvanta
