#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "platform/desktop/CaptureService.h"

#include <memory>

namespace orvanta {

// Binds the environment's capture and its Screen Recording answer to an X server's capture, in
// place of the simulated desktop's. Uses the record's clock and scheduler. Main thread.
void bindX11Capture(HostEnvironment& environment, std::shared_ptr<CaptureService> capture);

} // namespace orvanta
