/*
 * Builds the in-use line and the put-back panel's request, which leaves the disconnect action
 * empty and turns the countdown on.
 */
#include "OrvantaHostCore/covers/CoverPanels.h"

namespace orvanta {

std::string CoverPanelRequest::inUseBy(const std::optional<std::string>& deviceName) {
    return "This computer is in use from " + deviceName.value_or("another device") + ".";
}

CoverPanelRequest CoverPanelRequest::putBack(Rect screen) {
    return {screen, "Putting your windows back…", "Disconnect", {}, true};
}

} // namespace orvanta
