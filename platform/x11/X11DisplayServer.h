#pragma once

#include "platform/desktop/DisplayServer.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// The displays of an X server: its RandR 1.5 monitors, re-read whenever RandR says the screen
// changed. A virtual display is a monitor without an output over an area the framebuffer grows
// by at the right of the desktop; releasing it deletes the monitor and gives the framebuffer back
// the size it had. One thread of its own owns the connection: requests from other threads are
// handed to it and answered, events are read there. What it changes on the server for a virtual
// display is kept in a record (X11ChangeRecord) from the moment it changes it, so that what a run
// that died left there is undone by the next one before it lists the displays.
class X11DisplayServer : public DisplayServer {
public:
    // None when no X server answers on that display name (empty: $DISPLAY). `changed` (may be
    // empty) is called on the connection's thread after the displays changed. `changeRecord` is
    // the record's file; empty, nothing is recorded or undone. With a record it changes the
    // server at once, so only the copy that holds the data folder's lock opens it so.
    static std::shared_ptr<X11DisplayServer> open(const std::string& displayName,
                                                  std::function<void()> changed = {},
                                                  std::filesystem::path changeRecord = {});
    ~X11DisplayServer() override;
    // Whether an X server answers on that display name (empty: $DISPLAY).
    static bool answers(const std::string& displayName);

    // The display name the server answered on, as ":0".
    const std::string& name() const;
    // Waits until the connection's thread handled every change the server reported so far.
    void sync();

    std::optional<std::vector<DisplayID>> onlineDisplays() const override;
    std::optional<DisplayFacts> display(DisplayID id) const override;
    DisplayID mainDisplay() const override;
    bool virtualDisplaysPresent() const override;
    std::optional<DisplayID>
    makeVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
    bool applyVirtualSettings(DisplayID id, const VirtualDisplaySettings& settings) override;
    void releaseVirtualDisplay(DisplayID id) override;

    // A point of the global display space as the root window's pixel under it, through the
    // monitor that holds it (else the nearest); none without monitors.
    struct Pixel {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(const Pixel&) const = default;
    };
    std::optional<Pixel> pixelAt(Point point) const;
    // The way back: the global point of a root window pixel.
    std::optional<Point> pointAt(Pixel pixel) const;
    // The root window pixels a display covers; none for a display not online.
    struct PixelArea {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool operator==(const PixelArea&) const = default;
    };
    std::optional<PixelArea> pixelArea(DisplayID id) const;

    struct Link;

private:
    X11DisplayServer() = default;

    std::unique_ptr<Link> link_;
};

} // namespace orvanta
