// The window side of the server: windows owed from before this launch. Built with the window
// homes; until then nothing is owed.

#include "OrvantaHostCore/server/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::noteOwedAtLaunch(bool) {}

void HostSignalingServer::wireWindowRequests(const std::shared_ptr<HostPeer>&) {}

// The host-state line and the update gate come with the window homes.
void HostSignalingServer::noteState() {}

} // namespace orvanta
