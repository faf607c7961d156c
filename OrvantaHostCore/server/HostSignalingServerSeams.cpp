// Seams of the input and window extensions that the lock screen and the display call; each does
// nothing until its extension is built.

#include "OrvantaHostCore/server/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::movePointerOntoDeviceDisplay(const std::string&) {}
void HostSignalingServer::schedulePutBack() {}

} // namespace orvanta
