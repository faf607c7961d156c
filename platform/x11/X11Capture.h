#pragma once

#include "platform/desktop/CaptureService.h"
#include "platform/x11/X11DisplayServer.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

    // A part of a picture, in its pixels.
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Area&) const = default;
    };
    // Brings a picture of the rectangle, at its size, up to date in `areas` only: each is widened
    // to even edges (two rows and two columns share their chroma), copied by the server and
    // converted into the picture where it lies; the rest of the picture is left as it was.
    // Every copy is asked for before the first is converted.
    bool captureAreas(std::int32_t x, std::int32_t y, const std::vector<Area>& areas,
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

// What each of a stream's pictures misses of the screen: the areas drawn on since the picture
// was last brought up to date. A picture never drawn, or one that misses most of itself, misses
// all of it and is captured whole. Pictures are told apart by their address. The stream's thread.
class StaleAreas {
public:
    // Past this many areas a picture's are merged into the one rectangle around them: each costs
    // a request to the server, and typing or a blinking cursor makes only a few.
    static constexpr std::size_t mostAreas = 16;
    // Once the areas add up to this share of the picture, copying it whole costs less.
    static constexpr double wholeShare = 0.5;

    StaleAreas(int width, int height) : width_(width), height_(height) {}

    // Something was drawn there (picture pixels; clipped to the picture).
    void damaged(X11Grab::Area area);
    // Everything changed: a new rectangle, or pictures that are scaled.
    void damagedAll();
    // The areas `picture` misses; none when it must be captured whole. Empty: it is up to date.
    std::optional<std::vector<X11Grab::Area>> missing(const void* picture) const;
    // `picture` was brought up to date.
    void drawn(const void* picture);

private:
    struct Missing {
        bool all = false;
        std::vector<X11Grab::Area> areas;
    };

    const int width_;
    const int height_;
    std::map<const void*, Missing> pictures_;
};

// The screen capture of an X server: a stream copies what DAMAGE says was drawn on its display's
// rectangle, at most once a frame interval and only once its consumer took the last picture, into
// NV12 pictures it lends out (an unchanged screen costs nothing; a small change costs its area).
// Each stream has a connection and a thread of its own.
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
