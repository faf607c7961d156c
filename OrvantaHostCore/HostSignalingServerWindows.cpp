// The window side of the server: windows owed from before this launch. Built with the window
// homes; until then nothing is owed.

#include "OrvantaHostCore/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::noteOwedAtLaunch(bool) {}

} // namespace orvanta
