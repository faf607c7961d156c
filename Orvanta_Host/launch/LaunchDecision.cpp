#include "Orvanta_Host/launch/LaunchDecision.h"

#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/LaunchAgent.h"
#include "Orvanta_Host/launch/RunningCopies.h"

namespace orvanta {

namespace {

// Hand-started while the agent is on: the agent's copy should serve.
bool shouldHandOver(LaunchAgent& agent) {
    return agent.status() == LaunchAgent::Status::enabled && !agent.isSupervised();
}

} // namespace

QCoro::Task<std::optional<std::string>> decideLaunch(LaunchAgent* agent, RunningCopies& copies) {
    const std::string handedOver = "host-app: handed over to the systemd-supervised copy";
    if (agent != nullptr && agent->reRegisterIfMoved()) {
        const bool started = co_await agent->kickstartAndWait(copies);
        if (started)
            co_return handedOver + " at the new location";
    }
    if (agent != nullptr && shouldHandOver(*agent) && !copies.anotherRuns()) {
        const bool started = co_await agent->kickstartAndWait(copies);
        if (started)
            co_return handedOver;
    }

    const bool stopped = co_await copies.stopSuperseded(supersededGrace);
    const bool alone = co_await copies.waitUntilAlone(aloneWait);
    if (!alone)
        co_return copies.refusal().value_or("host-app: another Orvanta Host is running — exiting");
    if (stopped && agent != nullptr && shouldHandOver(*agent)) {
        const bool started = co_await agent->kickstartAndWait(copies);
        if (started)
            co_return handedOver;
    }
    co_return std::nullopt;
}

bool setStartAtLogin(LaunchAgent& agent, bool on) {
    try {
        agent.setRegistered(on);
    } catch (const LaunchAgent::Failure& error) {
        Log::line(std::string("host-app: ") + (on ? "register" : "unregister") +
                  " of launch agent " + std::string(LaunchAgent::unitName) +
                  " failed: " + error.what());
    }
    return on && agent.status() == LaunchAgent::Status::enabled && !agent.isSupervised() &&
           agent.kickstart();
}

} // namespace orvanta
