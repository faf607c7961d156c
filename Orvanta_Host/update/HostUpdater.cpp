/*
 * Ties the signaling server, which knows whether the Host is idle, to the framework that fetches
 * and installs updates. start() asks HostUpdates::reason whether this build may update, then hands
 * callbacks to both sides. A downloaded update is kept in install_ and announced to the server,
 * whose own callback later runs it through installNow. installBegun_ records that step, so that
 * didAbort knows whether the server has to be told of a failure.
 */
#include "Orvanta_Host/update/HostUpdater.h"

#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/OrvantaError.h"

namespace orvanta {

namespace HostUpdates {

std::optional<std::string> reason(const std::optional<std::string>& packaged,
                                  const std::optional<std::string>& key) {
    // A missing entry is nullopt, which never equals "YES", so an absent flag refuses updates too.
    if (packaged != "YES")
        return "not the packaged Host: a test build never replaces itself";
    // "$(" is a build setting the build never filled in.
    if (!key || key->empty() || key->starts_with("$("))
        return "no update key in this build yet";
    return std::nullopt;
}

} // namespace HostUpdates

namespace {

std::optional<std::string> entry(const BuildInfo& info, const std::string& key) {
    const auto found = info.find(key);
    if (found == info.end())
        return std::nullopt;
    return found->second;
}

} // namespace

HostUpdater::HostUpdater(std::shared_ptr<HostSignalingServer> server,
                         std::shared_ptr<UpdateFramework> framework)
    : server_(std::move(server)), framework_(std::move(framework)) {}

void HostUpdater::start(const BuildInfo& bundle) {
    if (const auto reason =
            HostUpdates::reason(entry(bundle, "OVPackaged"), entry(bundle, "SUPublicEDKey"))) {
        Log::line("host-app: automatic updates off — " + *reason);
        return;
    }
    // Weak, so the callbacks don't keep this object alive. It must already be owned by a
    // shared_ptr here; otherwise weak stays empty and every callback does nothing.
    std::weak_ptr<HostUpdater> weak = weak_from_this();
    server_->enableUpdates([weak] {
        if (auto self = weak.lock())
            self->installNow();
    });
    // A null framework takes the same path as one that fails to start: log and return before
    // started_ is set.
    try {
        if (!framework_)
            throw UpdateFramework::Failure("this build has no update framework");
        framework_->start(UpdateFramework::Delegate{
            [weak]() -> std::optional<std::string> {
                auto self = weak.lock();
                // Here nullopt means no objection, so a destroyed updater doesn't hold up the
                // check.
                return self ? self->mayPerformUpdateCheck() : std::nullopt;
            },
            [weak](const UpdateItem& item, std::function<void()> install) {
                if (auto self = weak.lock())
                    self->willInstallUpdateOnQuit(item, std::move(install));
            },
            [weak](const std::string& error) {
                if (auto self = weak.lock())
                    self->didAbort(error);
            },
        });
    } catch (const UpdateFramework::Failure& failure) {
        Log::line(std::string("host-app: automatic updates couldn't start (") + failure.what() +
                  "); this Host stays on its build");
        return;
    }
    started_ = true;
    Log::line("host-app: automatic updates on — a daily check of the signed feed");
}

std::optional<std::string> HostUpdater::mayPerformUpdateCheck() const {
    if (server_->isIdle())
        return std::nullopt;
    return OrvantaError(OrvantaError::Case::updateCheckWaitsForIdle).description();
}

void HostUpdater::willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> install) {
    Log::line("host-app: update " + item.displayVersion + " (" + item.version +
              ") downloaded and verified");
    // Stored before the server is told, so an installNow arriving during updateStaged() finds it.
    install_ = std::move(install);
    server_->updateStaged();
}

void HostUpdater::installNow() {
    if (!install_) {
        Log::line("host-app: the Host is idle but no update is staged — nothing to do");
        return;
    }
    // Cleared first: the install may call back in before it returns.
    auto install = std::move(install_);
    // A moved-from std::function has an unspecified value; the explicit null is what makes the
    // test for a staged update reliable.
    install_ = nullptr;
    // Set before the call, so an abort reported from inside install() still reaches the server.
    installBegun_ = true;
    install();
}

void HostUpdater::didAbort(const std::string& error) {
    Log::line("host-app: the update stopped (" + error +
              "); this Host stays on its build, the next check in a day");
    // An abort before any install began, such as during a download, is only logged.
    if (!installBegun_)
        return;
    // The server turns devices away while an install runs; it must let them in again.
    installBegun_ = false;
    server_->updateNotInstalled(error);
}

} // namespace orvanta
