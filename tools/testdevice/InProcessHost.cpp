/*
 * Fills a `HostEnvironment` for an engine that runs on real time and listens over TCP, while its
 * files and identity secret stay under one folder. One scheduler is made here and shared with each
 * listener the factory builds later.
 */
#include "tools/testdevice/InProcessHost.h"

#include "OrvantaHostCore/intake/HostListener.h"
#include "OrvantaHostCore/runtime/QtScheduler.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/MachineIdentifier.h"
#include "platform/linux/SecretStore.h"

namespace orvanta::testdevice {

HostEnvironment inProcessHostEnvironment(const std::filesystem::path& data) {
    HostEnvironment e;
    e.placeFilesIn(data);
    e.clock = Clock::live();
    e.scheduler = std::make_shared<QtScheduler>();
    e.advertises = false;
    e.identityStore = std::make_shared<KeychainIdentityStore>(
        std::make_shared<FileSecretStore>(data / FileSecretStore::folderName), "host");
    e.machine = [] { return MachineIdentifier::read(); };
    e.accessibilityGranted = [] { return true; };
    // The capture copies the pointer as it stands now, so `e.scheduler` must be set before this
    // line.
    e.makeListener = [scheduler = e.scheduler](bool) {
        return std::make_shared<TcpHostListener>(nullptr, scheduler);
    };
    return e;
}

} // namespace orvanta::testdevice
