// The end of a session: for good, into the grace period, and for a device that fell silent.

#include "OrvantaHostCore/HostSignalingServer.h"
#include "OrvantaKit/Log.h"

#include <chrono>

namespace orvanta {

void HostSignalingServer::checkStale(double staleAfter) {
    if (!machine.isLive())
        return;
    const double silent =
        std::chrono::duration<double>(environment.clock->now() - lastActivity).count();
    if (silent <= staleAfter)
        return;
    Log::line("host: client timed out — resetting session");
    endSession(SessionHistory::End::lost, false);
}

// Ending a session comes with the session's negotiation; no session can begin before then.
void HostSignalingServer::endSession(SessionHistory::End, bool) {}

} // namespace orvanta
