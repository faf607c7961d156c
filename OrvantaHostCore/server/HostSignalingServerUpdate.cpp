// The update gate: a downloaded update installs only while the host is idle, and while it
// installs every device that proves itself is told the host restarts.

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"

namespace orvanta {

void HostSignalingServer::enableUpdates(std::function<void()> install) {
    onInstallUpdate = std::move(install);
    updateGate = HostUpdateGate{true, activity(), false, false};
}

bool HostSignalingServer::isIdle() const {
    return activity().isIdle();
}

void HostSignalingServer::updateStaged() {
    if (updateGate.stage() == HostUpdateGate::Answer::install)
        installUpdate();
}

void HostSignalingServer::updateNotInstalled(const std::string& reason) {
    if (!updateGate.installing && !updateGate.staged)
        return;
    updateGate.notInstalled();
    Log::line("host: the update didn't install (" + reason + ") — devices are let in again");
}

void HostSignalingServer::installUpdate() {
    Log::line("host: installing the downloaded update — the Host is idle, so it restarts now");
    if (onInstallUpdate)
        onInstallUpdate();
}

void HostSignalingServer::turnAwayForUpdate(const std::shared_ptr<SignalingConnection>& waiting,
                                            const std::string& name) {
    Log::line("host: " + name + " turned away — an update is installing, the Host restarts");
    signedRefusal(waiting, "restarting", std::nullopt);
}

} // namespace orvanta
