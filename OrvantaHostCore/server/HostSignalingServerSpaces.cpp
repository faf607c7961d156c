// Space shortcuts: Control with an arrow acts on the display under the pointer, so the pointer
// goes onto the device's display first, and a second later the server tells whether the
// device's display really moved to another Space.

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"

#include <cmath>

namespace orvanta {

void HostSignalingServer::handleSpaceShortcut(
    std::optional<SpaceShortcut::MacSpaceCommand> command) {
    std::string inside = "?";
    std::string place = "?";
    if (const auto location = environment.input.pointerLocation()) {
        const Rect rect{displayOrigin,
                        {static_cast<double>(pixelWidth), static_cast<double>(pixelHeight)}};
        const bool on = location->x >= rect.minX() && location->x < rect.maxX() &&
                        location->y >= rect.minY() && location->y < rect.maxY();
        inside = on ? "yes" : "no";
        const auto whole = [](double value) {
            return std::abs(value) < 1e15 ? std::to_string(static_cast<std::int64_t>(value))
                                          : std::string("?");
        };
        place = whole(location->x) + "," + whole(location->y);
    }
    Log::line("host: a Space shortcut — the pointer on the device's display: " + inside + " (at " +
              place + "); Mission Control's keys " + environment.input.spaceKeysSetting());
    movePointerOntoDeviceDisplay("a Space shortcut");

    if (!command || !SpaceKeyCheck::checks(*command) || virtualDisplayID == 0)
        return;
    const DisplayID id = virtualDisplayID;
    const auto before = environment.screens.showingSpace(id);
    environment.scheduler->after(
        SpaceKeyCheck::delay, [weak = weak_from_this(), id, before, command = *command] {
            const auto server = weak.lock();
            if (!server || server->virtualDisplayID != id)
                return;
            const auto after = server->environment.screens.showingSpace(id);
            if (const auto line = SpaceKeyCheck::line(command, before, after))
                Log::line(*line);
        });
}

} // namespace orvanta
