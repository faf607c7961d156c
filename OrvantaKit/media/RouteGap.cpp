#include "OrvantaKit/media/RouteGap.h"

namespace orvanta {

std::optional<RouteGap::Event> RouteGap::event(int iceState) {
    switch (iceState) {
    case 2: // connected
    case 3: // completed
        return Connected{};
    case 4: // failed
    case 6: // closed
        return Lost{};
    case 5: // disconnected
        return Disconnected{};
    default:
        return std::nullopt;
    }
}

RouteGap::Action RouteGap::handle(const Event& event) {
    if (std::holds_alternative<Disconnected>(event)) {
        if (open_)
            return None{};
        ++gaps_;
        open_ = true;
        return Wait{gaps_};
    }
    if (std::holds_alternative<Connected>(event)) {
        open_ = false;
        return None{};
    }
    if (std::holds_alternative<Lost>(event)) {
        open_ = false;
        return Release{};
    }
    const auto& deadline = std::get<Deadline>(event);
    if (!open_ || deadline.gap != gaps_)
        return None{};
    open_ = false;
    return Release{};
}

} // namespace orvanta
