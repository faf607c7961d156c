#pragma once

#include "platform/desktop/Desktop.h"

#include <memory>

namespace orvanta {

// The desktop's sound and clipboard on X11. Main thread, after the application is made.
namespace X11Media {

// Gives the X server's clipboard among the services a real desktop serves, where the application
// runs on the xcb platform; elsewhere the clipboard is left to the simulated desktop, with a line.
void overlay(Desktop& services);

// The picture of this capture with the sound server's sound beside it.
std::shared_ptr<CaptureService> withSound(std::shared_ptr<CaptureService> pictures);

} // namespace X11Media

} // namespace orvanta
