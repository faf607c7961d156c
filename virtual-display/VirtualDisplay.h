#pragma once

#include "platform/desktop/DisplayServer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// The vendor number of every virtual display the host makes: how the host tells its own display
// from the monitors.
inline constexpr std::uint32_t hostVendorNumber = 0x4F525641;
// The product number of the host's virtual display, and the serial number it carries until a
// fresh identity is asked for.
inline constexpr std::uint32_t hostProductNumber = 0x4F560002;

// The result of creating the virtual display.
struct OVVirtualDisplayResult {
    bool created = false;
    DisplayID displayID = 0;
    std::optional<std::string> failureReason;
};

// Creates, re-modes and destroys the host's one virtual display on a display server, and keeps
// the serial number the next one carries. Main thread; the host environment's screens closures
// own one for the process.
class VirtualDisplayRoutine {
public:
    static constexpr const char* displayName = "Orvanta Virtual Display";
    // The physical size the display reports, so the system picks sensible default scales.
    static constexpr double dotsPerInch = 220;
    // A smaller display is made as large as this, so turning it or growing it a little re-modes
    // it in place rather than making a new one.
    static constexpr std::uint32_t smallestMaximumSide = 1700;

    explicit VirtualDisplayRoutine(std::shared_ptr<DisplayServer> server);

    void setVirtualDisplaySerial(std::uint32_t serial) { serial_ = serial; }
    // A hiDPI display of that point size; never throws.
    OVVirtualDisplayResult createVirtualDisplay(std::uint32_t width, std::uint32_t height,
                                                double refreshRate);
    // Re-modes the current display in place; whether the new settings took.
    bool resizeVirtualDisplay(std::uint32_t width, std::uint32_t height, double refreshRate);
    void destroyVirtualDisplay();

private:
    std::shared_ptr<DisplayServer> server_;
    std::optional<DisplayID> display_;
    std::uint32_t maxWidth_ = 0;
    std::uint32_t maxHeight_ = 0;
    std::uint32_t serial_ = hostProductNumber;
};

} // namespace orvanta
