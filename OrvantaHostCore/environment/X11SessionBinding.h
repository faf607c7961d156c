#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "platform/desktop/Desktop.h"

#include <functional>
#include <memory>

namespace orvanta {

class Scheduler;
class X11DisplayServer;

// What the X11 display server calls (on its own thread) when its monitors changed: a cover pass
// on the main thread, so a monitor that came while covering gets its cover and one that went
// loses it.
std::function<void()> coverPassOnChange(std::shared_ptr<Scheduler> scheduler);

// Binds what a real X11 desktop serves beyond its displays and input: the monitors' colour tables
// (the CRTCs' gamma ramps, through `desktop.colors`, which the covers then darken), the lock of
// the login session the host runs in (logind, else the session bus's screensaver) with its
// notices, and the keyboard focus the text-focus checks read, from the accessibility bus. Must
// run before the covers are bound, which read the tables and the lock. Main thread.
void bindX11Session(HostEnvironment& environment, Desktop& desktop,
                    const std::shared_ptr<X11DisplayServer>& x11);

} // namespace orvanta
