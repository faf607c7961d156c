// The input side of the session: what the device's data channel tells the server. Pointer,
// keys, clipboard and motion come with the input subsystem; the server already hears that the
// device is alive and its answer to a hand-over question.

#include "OrvantaHostCore/peer/HostPeer.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::wirePeerInput(const std::shared_ptr<HostPeer>& wired) {
    const auto current = whilePeerIsCurrent(wired);
    // A device that only talks on its channels is alive all the same.
    wired->onAlive = [current] {
        if (const auto server = current())
            server->lastActivity = server->environment.clock->now();
    };
    wired->onHandoverAnswer = [current](bool allow, std::int64_t id) {
        if (const auto server = current())
            server->handleHandoverAnswer(allow, id);
    };
}

void HostSignalingServer::startMotionInput(const std::shared_ptr<HostPeer>&) {}

} // namespace orvanta
