#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "platform/desktop/Desktop.h"

#include <string>

namespace orvanta {

// Binds what a real X11 desktop serves beyond its displays and input: the monitors' colour tables
// (the CRTCs' gamma ramps, through `desktop.colors`, which the covers then darken) and the lock of
// the login session the host runs in (logind, else the session bus's screensaver), with its
// notices. Must run before the covers are bound, which read both. Main thread.
void bindX11Session(HostEnvironment& environment, Desktop& desktop, const std::string& displayName);

} // namespace orvanta
