// The server's side of the rendezvous link. Built with the link; until then no link is made.

#include "OrvantaHostCore/server/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::startRendezvousLink(const std::string&) {}

void HostSignalingServer::stopRendezvousLink() {}

void HostSignalingServer::tellRendezvousInUse(bool) {}

void HostSignalingServer::tellRendezvousSleep(bool) {}

void HostSignalingServer::tellRendezvousDeviceList() {}

} // namespace orvanta
