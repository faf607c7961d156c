#pragma once

#include "OrvantaHostCore/runtime/Scheduler.h"
#include "platform/desktop/Desktop.h"

#include <memory>
#include <string>

namespace orvanta {

class X11DisplayServer;

// Gives `real` the windows, apps and desktops of the X server `displays` serves, as its window
// manager tells them: the window list, the running apps, the windows' accessibility and the
// Spaces; the Space keys of `real.events` become desktop requests. An accessibility `real` has
// already (the text focus's) keeps answering the focus and the elements inside windows. Notices
// reach the main thread through `scheduler`. Logs which window manager tells them, or that none
// does. Main thread.
void addX11Windows(Desktop& real, const std::shared_ptr<X11DisplayServer>& displays,
                   std::shared_ptr<Scheduler> scheduler);

} // namespace orvanta
