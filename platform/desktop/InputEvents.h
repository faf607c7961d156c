#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <cstdint>
#include <optional>

namespace orvanta {

// One input event as the host posts it, in the vocabulary of the engine (event types, buttons,
// modifier flags, click states). A desktop back end turns it into its own events.
struct InputEvent {
    enum class Type {
        leftMouseDown,
        leftMouseUp,
        rightMouseDown,
        rightMouseUp,
        mouseMoved,
        leftMouseDragged,
        rightMouseDragged,
    };
    enum class Button { left, right };

    Type type = Type::mouseMoved;
    Button button = Button::left;
    Point location; // global display points
    std::uint64_t flags = 0;
    // The mouse click-state field; none when the event leaves it unset.
    std::optional<std::int64_t> clickState;
    // The vertical mouse delta; 0 leaves it unset.
    std::int32_t verticalDelta = 0;

    bool operator==(const InputEvent&) const = default;
};

// Posts input events to the desktop as if they came from the hardware, and tells where the
// pointer is. Main thread.
class EventPoster {
public:
    virtual ~EventPoster() = default;

    virtual void post(const InputEvent& event) = 0;
    // None when the desktop cannot tell.
    virtual std::optional<Point> pointerLocation() const = 0;
};

} // namespace orvanta
