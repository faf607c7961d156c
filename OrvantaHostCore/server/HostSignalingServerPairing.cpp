// Pairing on the host. Built with the Add a Device window; until then a pairing request finds no
// pairing code open and its connection is closed.

#include "OrvantaHostCore/server/HostSignalingServer.h"

namespace orvanta {

void HostSignalingServer::handlePairRequest(const std::shared_ptr<SignalingConnection>& asking,
                                            const SignalMessage&, Bytes) {
    asking->cancel();
}

} // namespace orvanta
