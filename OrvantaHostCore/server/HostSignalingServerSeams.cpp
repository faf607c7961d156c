// Seams of the input extension that the lock screen and the display call; each does
// nothing until its extension is built.

#include "OrvantaHostCore/server/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::movePointerOntoDeviceDisplay(const std::string&) {}

} // namespace orvanta
