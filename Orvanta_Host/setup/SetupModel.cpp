#include "Orvanta_Host/setup/SetupModel.h"

#include "OrvantaHostCore/environment/Settings.h"

#include <algorithm>

namespace orvanta {

namespace {

bool stored(const Settings& settings, const std::string& key) {
    return settings.boolean(key).value_or(false);
}

std::string permissionName(HostPermission permission) {
    switch (permission) {
    case HostPermission::screenRecording:
        return "screenRecording";
    case HostPermission::accessibility:
        break;
    }
    return "accessibility";
}

} // namespace

std::string SetupKeys::asked(HostPermission permission) {
    return "asked-" + permissionName(permission);
}

SetupModel::SetupModel(const Settings& settings, bool installed) : installed_(installed) {
    for (const auto permission : allHostPermissions)
        if (stored(settings, SetupKeys::asked(permission)))
            asked_.insert(permission);
    localNetwork_ = stored(settings, SetupKeys::localNetworkAllowed) ? LocalNetwork::allowed
                                                                     : LocalNetwork::notYet;
    restartDecided_ = stored(settings, SetupKeys::restartDecided);
}

void SetupModel::addAsked(HostPermission permission) {
    if (!asked_.insert(permission).second)
        return;
    if (onChange)
        onChange();
}

std::vector<SetupModel::Step> SetupModel::steps() const {
    std::vector<Step> steps{Step::applications, Step::screenRecording, Step::accessibility,
                            Step::localNetwork, Step::startAtLogin,    Step::restart,
                            Step::firstDevice};
    if (installed_)
        steps.erase(steps.begin());
    return steps;
}

std::set<SetupModel::Step> SetupModel::done() const {
    std::set<Step> done;
    const auto add = [&](Step step, bool holds) {
        if (holds)
            done.insert(step);
    };
    add(Step::applications, installed_);
    add(Step::screenRecording, screenRecording_);
    add(Step::accessibility, accessibility_);
    add(Step::localNetwork, localNetwork_ == LocalNetwork::allowed);
    add(Step::startAtLogin, loginEnabled_);
    add(Step::restart, restartReady_ || restartDecided_);
    add(Step::firstDevice, pairedDevices_ > 0);
    return done;
}

bool SetupModel::complete() const {
    return !current().has_value();
}

std::optional<SetupModel::Step> SetupModel::current() const {
    const auto finished = done();
    for (const auto step : steps())
        if (!finished.contains(step))
            return step;
    return std::nullopt;
}

namespace SetupTexts {

std::string title(SetupModel::Step step) {
    using Step = SetupModel::Step;
    switch (step) {
    case Step::applications:
        return "Move to Applications";
    case Step::screenRecording:
        return "Screen Recording";
    case Step::accessibility:
        return "Accessibility";
    case Step::localNetwork:
        return "Local Network";
    case Step::startAtLogin:
        return "Start at Login";
    case Step::restart:
        return "Reachable After a Restart";
    case Step::firstDevice:
        break;
    }
    return "Add Your First Device";
}

bool translocated(const std::string& bundlePath) {
    return bundlePath.find("/AppTranslocation/") != std::string::npos;
}

std::string hint(SetupModel::Step step, const SetupModel& model, const std::string& bundlePath) {
    using Step = SetupModel::Step;
    switch (step) {
    case Step::applications:
        if (translocated(bundlePath))
            return "Open the Orvanta Host disk image (or your Downloads folder) and drag Orvanta "
                   "Host into Applications.";
        return "Drag Orvanta Host into Applications, then open it from there.";
    case Step::screenRecording:
        return "Lets your devices see this Mac's screen";
    case Step::accessibility:
        return "Lets your devices use its pointer and keyboard";
    case Step::localNetwork:
        if (model.localNetwork() == SetupModel::LocalNetwork::denied)
            return "Turned off for Orvanta Host";
        return "Lets your iPhone and iPad find this Mac";
    case Step::startAtLogin:
        return "Opens by itself after you log in";
    case Step::restart:
        return "Optional, for a Mac with no screen";
    case Step::firstDevice:
        break;
    }
    return "Scan a code with your iPhone or iPad";
}

std::string doneText(SetupModel::Step step, const SetupModel& model) {
    using Step = SetupModel::Step;
    switch (step) {
    case Step::applications:
        return "";
    case Step::screenRecording:
    case Step::accessibility:
    case Step::localNetwork:
        return "Allowed";
    case Step::startAtLogin:
        return "On";
    case Step::restart:
        if (model.restartReady())
            return "Comes back by itself";
        return "After this Mac restarts, someone logs in at it";
    case Step::firstDevice:
        break;
    }
    if (model.pairedDevices() == 1)
        return "1 device";
    return std::to_string(model.pairedDevices()) + " devices";
}

std::string stepStatus(SetupModel::Step step, const SetupModel& model,
                       const std::string& bundlePath) {
    if (step == SetupModel::Step::localNetwork &&
        model.localNetwork() == SetupModel::LocalNetwork::checking)
        return checking;
    if (model.done().contains(step))
        return doneText(step, model);
    if (model.current() == step)
        return hint(step, model, bundlePath);
    return notYet;
}

std::optional<std::string> buttonLabel(SetupModel::Step step, const SetupModel& model,
                                       const std::string& bundlePath) {
    using Step = SetupModel::Step;
    constexpr const char* settings = "Open System Settings…";
    switch (step) {
    case Step::applications:
        if (translocated(bundlePath))
            return std::nullopt;
        return "Show in Finder";
    case Step::screenRecording:
    case Step::accessibility: {
        const auto permission = step == Step::screenRecording ? HostPermission::screenRecording
                                                              : HostPermission::accessibility;
        return model.asked().contains(permission) ? settings : "Allow…";
    }
    case Step::localNetwork:
        return model.localNetwork() == SetupModel::LocalNetwork::denied ? settings : "Allow…";
    case Step::startAtLogin:
        return model.loginNeedsApproval() ? settings : "Turn On";
    case Step::restart:
        return "Choose…";
    case Step::firstDevice:
        break;
    }
    return "Show Code…";
}

std::string symbol(SetupModel::Step step, const SetupModel& model) {
    if (step == SetupModel::Step::localNetwork &&
        model.localNetwork() == SetupModel::LocalNetwork::checking)
        return "progress";
    if (!model.done().contains(step))
        return "circle";
    if (step == SetupModel::Step::restart && !model.restartReady())
        return "minus.circle";
    return "checkmark.circle.fill";
}

std::string readyMessage(const std::optional<std::string>& name, bool builtInDisplayOnline) {
    const std::string mac = name && !name->empty() ? *name : "This Mac";
    if (builtInDisplayOnline)
        return mac + " is ready.";
    return mac + " is ready. You can disconnect its display.";
}

} // namespace SetupTexts

namespace RestartTexts {

std::string autoLoginTitle(bool fileVaultOn) {
    return fileVaultOn ? "Or turn FileVault off and automatic login on"
                       : "Or turn automatic login on";
}

std::string autoLoginButton(bool fileVaultOn) {
    return fileVaultOn ? "Open FileVault Settings…" : "Open Users & Groups…";
}

std::string autoLoginURL(bool fileVaultOn) {
    return fileVaultOn ? fileVaultURL : usersURL;
}

} // namespace RestartTexts

} // namespace orvanta
