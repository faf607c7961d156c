// The window side of the server: windows owed from before this launch, and the host's state after
// every change. Built with the window homes; until then nothing is owed.

#include "OrvantaHostCore/server/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::noteOwedAtLaunch(bool) {}

void HostSignalingServer::wireWindowRequests(const std::shared_ptr<HostPeer>&) {}

// The host-state line comes with the window homes.
void HostSignalingServer::noteState() {
    if (updateGate.activityChanged(activity()) == HostUpdateGate::Answer::install)
        installUpdate();
}

} // namespace orvanta
