/*
 * Makes a virtual display through the display server, re-modes it in place and lets it go. A
 * create checks what the server supports, fills in a descriptor, makes the display and applies its
 * one mode; only then does it replace the held id and size limits. A resize depends on the limits
 * stored by the last successful create, and a destroy clears them.
 */
#include "virtual-display/VirtualDisplay.h"

#include <algorithm>
#include <exception>

namespace orvanta {

VirtualDisplayRoutine::VirtualDisplayRoutine(std::shared_ptr<DisplayServer> server)
    : server_(std::move(server)) {}

OVVirtualDisplayResult VirtualDisplayRoutine::createVirtualDisplay(std::uint32_t width,
                                                                   std::uint32_t height,
                                                                   double refreshRate) {
    OVVirtualDisplayResult result;
    const auto support = server_->virtualDisplaySupport();
    if (!support.present) {
        result.failureReason = "private CGVirtualDisplay API not present on this OS";
        return result;
    }
    // The same largest size both ways, so the turned shape re-modes in place too.
    const std::uint32_t side = std::max({width, height, smallestMaximumSide});
    // The limit counts pixels, two to a point: 1180 by 820 gives a side of 1700 and a limit of
    // 3400, while 2048 by 1536 gives 4096.
    const std::uint32_t maximum = 2 * side;
    VirtualDisplayDescriptor descriptor;
    descriptor.name = displayName;
    descriptor.maxPixelsWide = maximum;
    descriptor.maxPixelsHigh = maximum;
    // The physical size follows the requested shape, not the square limit. A width of 1180 gives
    // 2360 * 25.4 / 220, about 272.47 mm.
    descriptor.sizeInMillimeters =
        Size{2.0 * width * 25.4 / dotsPerInch, 2.0 * height * 25.4 / dotsPerInch};
    descriptor.serialNum = serial_;
    descriptor.productID = hostProductNumber;
    descriptor.vendorID = hostVendorNumber;
    try {
        if (!support.makes) {
            result.failureReason = "CGVirtualDisplay does not respond to initWithDescriptor:";
            return result;
        }
        const auto made = server_->makeVirtualDisplay(descriptor);
        if (!made) {
            result.failureReason = "CGVirtualDisplay init returned nil";
            return result;
        }
        const VirtualDisplaySettings settings{true,
                                              {VirtualDisplayMode{width, height, refreshRate}}};
        // The display already exists by now, so both refusals below release it before returning
        // and leave the held id and limits unchanged.
        if (!support.appliesSettings) {
            server_->releaseVirtualDisplay(*made);
            result.failureReason = "CGVirtualDisplay does not respond to applySettings:";
            return result;
        }
        if (!server_->applyVirtualSettings(*made, settings)) {
            server_->releaseVirtualDisplay(*made);
            result.failureReason = "applySettings: returned NO";
            return result;
        }
        // The earlier display goes only once its replacement has taken its settings, so a refused
        // create keeps it. Comparing ids avoids releasing the new display if the server hands back
        // the same id.
        if (display_ && *display_ != *made)
            server_->releaseVirtualDisplay(*display_);
        display_ = *made;
        maxWidth_ = maximum;
        maxHeight_ = maximum;
        result.created = true;
        result.displayID = *made;
    } catch (const DisplayServerException& error) {
        result.failureReason = "exception: " + error.name + " — " + error.reason;
    } catch (const std::exception& error) {
        result.failureReason = std::string("exception: std::exception — ") + error.what();
    }
    return result;
}

bool VirtualDisplayRoutine::resizeVirtualDisplay(std::uint32_t width, std::uint32_t height,
                                                 double refreshRate) {
    // Doubling in 64 bits keeps a huge width from wrapping under the limit. With a limit of 3400,
    // a width of 1180 needs 2360 and fits; 1800 needs 3600 and is refused.
    if (!display_ || 2ull * width > maxWidth_ || 2ull * height > maxHeight_)
        return false;
    if (!server_->virtualDisplaySupport().appliesSettings)
        return false;
    try {
        return server_->applyVirtualSettings(
            *display_,
            VirtualDisplaySettings{true, {VirtualDisplayMode{width, height, refreshRate}}});
    } catch (const std::exception&) {
        return false;
    }
}

void VirtualDisplayRoutine::destroyVirtualDisplay() {
    if (display_)
        server_->releaseVirtualDisplay(*display_);
    // Dropping the id makes a repeated destroy release nothing.
    display_.reset();
    maxWidth_ = 0;
    maxHeight_ = 0;
}

} // namespace orvanta
