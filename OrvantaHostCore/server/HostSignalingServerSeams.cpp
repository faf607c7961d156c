// Seams of the display and input extensions that the lock screen calls; each does
// nothing until its extension is built.

#include "OrvantaHostCore/server/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::holdPictureForUnlock() {}
void HostSignalingServer::setArrangingHold(bool, const std::optional<std::string>&) {}
void HostSignalingServer::endPictureHold(PictureHold) {}

} // namespace orvanta
