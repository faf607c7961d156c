/*
 * Points the environment's capture and its recording check at the given capture service, with live
 * queues made on the environment's scheduler.
 */
#include "OrvantaHostCore/environment/X11CaptureBinding.h"

#include "OrvantaHostCore/capture/SessionCapture.h"

namespace orvanta {

void bindX11Capture(HostEnvironment& e, std::shared_ptr<CaptureService> capture) {
    // Copies the pointer, as capture itself is moved away below.
    e.screenRecordingGranted = [capture] { return capture->recordingAllowed(); };
    auto live = std::make_shared<SessionCapture::LiveQueues>(
        SessionCapture::LiveQueues::make(e.scheduler));
    SessionCapture::bind(e, std::move(capture), live->queues(), live);
}

} // namespace orvanta
