#pragma once

#include "OrvantaKit/support/Geometry.h"
#include "platform/desktop/InputEvents.h"

#include <string>
#include <utility>

namespace orvanta {

// The mouse buttons the host holds down through its own posted events: the pointer closure notes
// them, the release of held buttons reads and clears them. Main thread; one per bound desktop.
struct HeldButtons {
    bool left = false;
    bool right = false;
};

// The mouse events the host posts for the device's pointer and for clicks on the lock screen.
namespace PointerEvents {

// The event for one pointer message of the device: kind "down", "up", "rightdown", "rightup", any
// other a move (a drag while a button is held, the right one first); x and y are fractions of
// the rectangle, held within it; a non-zero push is the vertical mouse delta. Updates the notes.
InputEvent fromDevice(const std::string& kind, double x, double y, Rect rect, int push,
                      HeldButtons& held);

// A left click at the point: the button's down and up, without flags or click state.
std::pair<InputEvent, InputEvent> click(Point point);

} // namespace PointerEvents

} // namespace orvanta
