#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta {

// One display as the display server describes it.
struct DisplayFacts {
    DisplayID id = 0;
    Rect bounds; // points, in the global display space
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    std::uint32_t vendor = 0;
    bool main = false;
    bool asleep = false;
    bool mirrored = false;
    // Whether the display has a current display mode: a new virtual display has none until its
    // settings took.
    bool hasMode = false;
    // The machine's own panel, such as a laptop's.
    bool builtIn = false;

    bool operator==(const DisplayFacts&) const = default;
};

// What a virtual display is made with: its name, the largest pixel size it may ever take, its
// physical size and the numbers that identify it to the system.
struct VirtualDisplayDescriptor {
    std::string name;
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    Size sizeInMillimeters;
    std::uint32_t serialNum = 0;
    std::uint32_t productID = 0;
    std::uint32_t vendorID = 0;

    bool operator==(const VirtualDisplayDescriptor&) const = default;
};

// One display mode, in points (a hiDPI display shows it at twice the size in pixels).
struct VirtualDisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refreshRate = 0;

    bool operator==(const VirtualDisplayMode&) const = default;
};

struct VirtualDisplaySettings {
    bool hiDPI = false;
    std::vector<VirtualDisplayMode> modes;

    bool operator==(const VirtualDisplaySettings&) const = default;
};

// What a display server raises when it cannot go on with a virtual display: a kind of failure and
// a reason, as its own classes name them.
class DisplayServerException : public std::runtime_error {
public:
    DisplayServerException(std::string name, std::string reason)
        : std::runtime_error(name + ": " + reason), name(std::move(name)),
          reason(std::move(reason)) {}

    std::string name;
    std::string reason;
};

// How far a display server's virtual displays go: a server may have them at all and still lack
// the call that makes one or the one that applies its settings.
struct VirtualDisplaySupport {
    bool present = true;
    bool makes = true;
    bool appliesSettings = true;

    bool operator==(const VirtualDisplaySupport&) const = default;
};

// The displays of the desktop and the one service that adds virtual displays to them. A desktop
// back end implements it (the simulated desktop now, a real display server later). Reads may come
// from any thread; making, re-moding and releasing virtual displays happen on the main thread,
// and the displays change later, when the display server gets to it.
class DisplayServer {
public:
    virtual ~DisplayServer() = default;

    // The online displays in the server's order; none when the server cannot list them.
    virtual std::optional<std::vector<DisplayID>> onlineDisplays() const = 0;
    // None for a display the server does not know (or no longer knows).
    virtual std::optional<DisplayFacts> display(DisplayID id) const = 0;
    virtual DisplayID mainDisplay() const = 0;

    // Whether this server can make virtual displays at all.
    virtual bool virtualDisplaysPresent() const = 0;
    // Which of the virtual display's calls this server has; asked before each is used.
    virtual VirtualDisplaySupport virtualDisplaySupport() const {
        return VirtualDisplaySupport{virtualDisplaysPresent(), true, true};
    }
    // Makes a virtual display; none when the server refuses. It comes online and takes a mode
    // only later, once settings are applied. This and the two below may raise a
    // `DisplayServerException`.
    virtual std::optional<DisplayID>
    makeVirtualDisplay(const VirtualDisplayDescriptor& descriptor) = 0;
    // Applies the settings (the first time, or again to re-mode it); whether they took.
    virtual bool applyVirtualSettings(DisplayID id, const VirtualDisplaySettings& settings) = 0;
    // Lets the virtual display go; it goes offline shortly after.
    virtual void releaseVirtualDisplay(DisplayID id) = 0;
};

} // namespace orvanta
