// The update gate's side of the intake: while an update installs, every device that proves itself
// is told the host restarts.

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"

namespace orvanta {

void HostSignalingServer::turnAwayForUpdate(const std::shared_ptr<SignalingConnection>& waiting,
                                            const std::string& name) {
    Log::line("host: " + name + " turned away — an update is installing, the Host restarts");
    signedRefusal(waiting, "restarting", std::nullopt);
}

} // namespace orvanta
