#pragma once

#include "OrvantaKit/app/BuildStamp.h"
#include "Orvanta_Host/update/UpdateFramework.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

class HostSignalingServer;

// Why a build can't update itself.
namespace HostUpdates {

// None when it can: only the packaged Host with a real update key replaces itself.
std::optional<std::string> reason(const std::optional<std::string>& packaged,
                                  const std::optional<std::string>& key);

} // namespace HostUpdates

// Updates the host from its signed feed, but never under a device's session or while windows are
// owed home: checks are allowed only while the host is idle, and a downloaded update goes to the
// server's gate, which installs it the first moment the host is idle. Main thread; the
// application makes one at launch and keeps it.
class HostUpdater : public std::enable_shared_from_this<HostUpdater> {
public:
    // `framework` is none in a build without one.
    HostUpdater(std::shared_ptr<HostSignalingServer> server,
                std::shared_ptr<UpdateFramework> framework);

    // Reads "OVPackaged" and "SUPublicEDKey" from the build's record and, when this build may
    // update itself, opens the server's gate and starts the framework. Once a run.
    void start(const BuildInfo& bundle);
    // The gate's call: installs the staged update, at most once.
    void installNow();

    // The framework's questions and reports.
    std::optional<std::string> mayPerformUpdateCheck() const;
    void willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> install);
    void didAbort(const std::string& error);

    bool started() const { return started_; }

private:
    std::shared_ptr<HostSignalingServer> server_;
    std::shared_ptr<UpdateFramework> framework_;
    bool started_ = false;
    std::function<void()> install_;
    // An install was begun: an abort from now on means the server must let devices in again.
    bool installBegun_ = false;
};

} // namespace orvanta
