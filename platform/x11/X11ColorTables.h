#pragma once

#include "platform/desktop/ColorTables.h"

#include <map>
#include <memory>
#include <string>

namespace orvanta {

// The colour tables of an X server's monitors: the gamma ramps of the RandR CRTCs that drive each
// monitor's outputs. A monitor is a display by its name atom, as the X11 display server counts
// them; a monitor without a CRTC (one without outputs, such as the host's virtual display, or one
// whose outputs are off) has no table and is never darkened. Tables are read from the monitor's
// first CRTC and written to all of them. A connection of its own; main thread.
class X11ColorTables : public ColorTables {
public:
    // None when no X server answers on that display name (empty: $DISPLAY) or it has no RandR.
    static std::shared_ptr<X11ColorTables> open(const std::string& displayName);
    ~X11ColorTables() override;

    std::size_t capacity(DisplayID display) const override;
    std::optional<ColorTable> read(DisplayID display) const override;
    bool write(DisplayID display, const ColorTable& table) override;
    // X has no colour profile to go back to: every CRTC left black gets the ramp it had when this
    // process first read it, else the identity ramp. A CRTC that shows a picture is left alone,
    // so a ramp the user chose (a night-light tint) survives.
    void restoreProfiles() override;

    struct Link;

private:
    X11ColorTables() = default;

    std::unique_ptr<Link> link_;
};

} // namespace orvanta
