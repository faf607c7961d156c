#include "Orvanta_Host/launch/LaunchDecision.h"

#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/LaunchAgent.h"
#include "Orvanta_Host/launch/RunningCopies.h"

namespace orvanta {

QCoro::Task<std::optional<std::string>> decideLaunch(LaunchAgent* agent, RunningCopies& copies) {
    co_await copies.stopSuperseded(supersededGrace);
    const bool alone = co_await copies.waitUntilAlone(aloneWait);
    if (!alone)
        co_return copies.refusal();
    // Only the copy that runs: one turned away leaves Start at Login as the running one has it.
    if (agent != nullptr) {
        agent->replaceUnit();
        agent->reRegisterIfMoved();
    }
    co_return std::nullopt;
}

void setStartAtLogin(LaunchAgent& agent, bool on) {
    try {
        agent.setRegistered(on);
    } catch (const LaunchAgent::Failure& error) {
        Log::line(std::string("host-app: ") + (on ? "register" : "unregister") +
                  " of launch agent " + std::string(LaunchAgent::autostartName) +
                  " failed: " + error.what());
    }
}

} // namespace orvanta
