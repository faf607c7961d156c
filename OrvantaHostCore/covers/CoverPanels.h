#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

// What the engine's covers ask for when they put a black panel over one of the Mac's monitors.
// The panel itself is the application's (it draws with Widgets, which the engine may not use).
struct CoverPanelRequest {
    Rect screen;           // the monitor's frame, global points
    std::string inUseLine; // under the owner's message: who uses the computer, or what happens now
    std::string buttonTitle = "Disconnect";
    std::function<void()> disconnect; // run by the button; none does nothing
    bool countdown = false;           // a countdown ring stands in place of the button

    // The in-use line of a session's covers: "This computer is in use from <name>.", and "another
    // device" in place of a name the device did not give.
    static std::string inUseBy(const std::optional<std::string>& deviceName);
    // A panel shown while windows are put back: the ring, and no button.
    static CoverPanelRequest putBack(Rect screen);
};

// One panel on show. Dropping it takes the panel away; it is never shown again. Main thread;
// owned by the covers that asked for it.
class CoverPanelHandle {
public:
    virtual ~CoverPanelHandle() = default;

    // Highlight line `index` (taken modulo the lines this desktop shows) in its colours.
    virtual void showHighlight(int index) = 0;
    // The countdown ring's state; nothing on a panel without one.
    virtual void showCountdown(int seconds, bool animated, double progress) = 0;
    // Takes the panel off its monitor now, ahead of dropping it.
    virtual void orderOut() = 0;
};

// Made by the application; none when the panel could not be made.
using CoverPanelMaker = std::function<std::unique_ptr<CoverPanelHandle>(CoverPanelRequest)>;

} // namespace orvanta
