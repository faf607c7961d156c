#pragma once

#include "platform/desktop/Desktop.h"

namespace orvanta {

// The desktop's sound and clipboard on X11, laid over the services of the desktop that serves the
// rest: the capture's sound comes from the sound server (the picture stays the capture's own),
// and the clipboard is the X server's where the application runs on the xcb platform. Main
// thread, after the application is made.
namespace X11Media {

void overlay(Desktop& services);

} // namespace X11Media

} // namespace orvanta
