// Hand-over between devices. Built with the hand-over question; until then a device that asks to
// take over is told the Mac is in use, as one that did not ask.

#include "OrvantaHostCore/HandoverRequest.h"
#include "OrvantaHostCore/HostSignalingServer.h"
#include "OrvantaKit/Log.h"

namespace orvanta {

void HostSignalingServer::askHandover(std::shared_ptr<HandoverRequest> request) {
    const auto& current = trust.sessionTrust();
    const std::optional<std::string> inUse =
        current ? deviceName(current->clientKey) : std::nullopt;
    Log::line("host: " + request->name + " asks first — " + inUse.value_or("another device") +
              " is connected");
    signedRefusal(request->connection, "in-use", inUse);
}

void HostSignalingServer::refuseRemovedAsker() {}

} // namespace orvanta
