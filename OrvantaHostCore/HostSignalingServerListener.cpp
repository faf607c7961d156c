// The listener side of the server: the Bonjour listener and advert, and the sleep and wake
// observers that withdraw and restore the advert. Built with the listener; until then the host
// listens nowhere.

#include "OrvantaHostCore/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::startListener() {}

void HostSignalingServer::stopListener() {}

void HostSignalingServer::watchSleep() {}

} // namespace orvanta
