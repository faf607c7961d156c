// The server's side of the rendezvous link: it makes the link at start, stops and restarts it
// around sleep and shutdown, and tells it what the room should know as it changes.

#include "OrvantaHostCore/rendezvous/RendezvousLink.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::startRendezvousLink(const std::string& base) {
    if (!rendezvous)
        rendezvous = std::make_shared<RendezvousLink>(weak_from_this(), base, environment);
    rendezvous->handle(RendezvousLink::Event::start);
}

void HostSignalingServer::stopRendezvousLink() {
    if (rendezvous)
        rendezvous->handle(RendezvousLink::Event::stop);
}

void HostSignalingServer::tellRendezvousInUse(bool) {
    if (rendezvous)
        rendezvous->sendInUse();
}

void HostSignalingServer::tellRendezvousSleep(bool goingToSleep) {
    if (rendezvous)
        rendezvous->handle(goingToSleep ? RendezvousLink::Event::stop
                                        : RendezvousLink::Event::start);
}

void HostSignalingServer::tellRendezvousDeviceList() {
    if (rendezvous)
        rendezvous->sendDeviceList();
}

} // namespace orvanta
