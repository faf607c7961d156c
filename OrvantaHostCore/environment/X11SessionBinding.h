#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "platform/desktop/Desktop.h"

#include <memory>

namespace orvanta {

class X11DisplayServer;

// Binds what a real X11 desktop serves beyond its displays and input: the monitors' colour tables
// (the CRTCs' gamma ramps, through `desktop.colors`, which the covers then darken), the lock of
// the login session the host runs in (logind, else the session bus's screensaver) with its
// notices, and the keyboard focus the text-focus checks read, from the accessibility bus. Must
// run before the covers are bound, which read the tables and the lock. Main thread.
void bindX11Session(HostEnvironment& environment, Desktop& desktop,
                    const std::shared_ptr<X11DisplayServer>& x11);

} // namespace orvanta
