/*
 * Turns the facts about this computer into the setup window's list of steps and its wording. The
 * model holds the facts, and what is done, which step is current and whether setup is complete are
 * worked out from them at each call, so they cannot fall out of step. The text functions keep no
 * state: they read the model and choose a row's title, status, button and icon. Several of them
 * test the same conditions in the same order, so a new state usually has to be added to more than
 * one. The restart sentences depend on their arguments alone.
 */
#include "Orvanta_Host/setup/SetupModel.h"

#include "OrvantaHostCore/environment/Settings.h"

#include <algorithm>
#include <filesystem>

namespace orvanta {

namespace {

bool stored(const Settings& settings, const std::string& key) {
    return settings.boolean(key).value_or(false);
}

// These names become part of the stored settings keys. Changing one would make an earlier answer
// read as never asked.
std::string permissionName(HostPermission permission) {
    switch (permission) {
    case HostPermission::screenRecording:
        return "screenRecording";
    case HostPermission::accessibility:
        break;
    }
    return "accessibility";
}

// Any step but Screen Recording maps to accessibility, so call this only for the two permission
// steps.
HostPermission permissionOf(SetupModel::Step step) {
    return step == SetupModel::Step::screenRecording ? HostPermission::screenRecording
                                                     : HostPermission::accessibility;
}

// A permission asked of the system once already, whose settings nothing here opens.
bool withoutSettings(SetupModel::Step step, const SetupModel& model) {
    const auto permission = permissionOf(step);
    return model.asked().contains(permission) && !model.opensSettings(settingsPage(permission));
}

} // namespace

std::string SetupKeys::asked(HostPermission permission) {
    return "asked-" + permissionName(permission);
}

// Only the stored choices are read here; the other facts keep their defaults until a setter brings
// them. A stored false for the local network means not yet, never denied. Nothing is notified, as
// the fields are filled directly.
SetupModel::SetupModel(const Settings& settings, bool installed) : installed_(installed) {
    for (const auto permission : allHostPermissions)
        if (stored(settings, SetupKeys::asked(permission)))
            asked_.insert(permission);
    localNetwork_ = stored(settings, SetupKeys::localNetworkAllowed) ? LocalNetwork::allowed
                                                                     : LocalNetwork::notYet;
    restartDecided_ = stored(settings, SetupKeys::restartDecided);
}

void SetupModel::addAsked(HostPermission permission) {
    // The insertion reports whether the permission was new, so asking a second time notifies
    // nobody. The set lives in memory only: nothing here writes it to the settings.
    if (!asked_.insert(permission).second)
        return;
    if (onChange)
        onChange();
}

// The order matters beyond display, since the current step is the first one here that is not done.
std::vector<SetupModel::Step> SetupModel::steps() const {
    return {Step::applications, Step::screenRecording, Step::accessibility, Step::localNetwork,
            Step::startAtLogin, Step::restart,         Step::firstDevice};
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
    // Only a confirmed permission counts: going from allowed back to checking takes the step out
    // of the done set.
    add(Step::localNetwork, localNetwork_ == LocalNetwork::allowed);
    add(Step::startAtLogin, loginEnabled_);
    // The owner's decision is enough, even when the computer will not come back by itself. The
    // icon and the done text tell the two cases apart.
    add(Step::restart, restartReady_ || restartDecided_);
    add(Step::firstDevice, pairedDevices_ > 0);
    return done;
}

bool SetupModel::complete() const {
    return !current().has_value();
}

// Steps may be finished out of order. With the program installed and accessibility allowed but not
// screen recording, this gives Screen Recording; once that is allowed it skips ahead to Local
// Network.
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
    // There is no default case, so a compiler can warn about a step left out. The last step breaks
    // out to the return below, which gives every path a value.
    switch (step) {
    case Step::applications:
        return "Install Orvanta Host";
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

// Written for a step that is not done yet; it does not check that itself. Within a step, the
// obstacle is tested first and the general description is what remains.
std::string hint(SetupModel::Step step, const SetupModel& model, const std::string& bundlePath) {
    using Step = SetupModel::Step;
    switch (step) {
    case Step::applications: {
        const std::string install = "Install it with scripts/install in its source folder (in "
                                    "~/.local), then start Orvanta Host from the applications "
                                    "menu.";
        // Tested before the failed folder opening, because a program in this place has to be moved
        // before anything else helps.
        if (translocated(bundlePath))
            return "Copy Orvanta Host out of the folder it was unpacked in, under /opt or "
                   "~/.local, then start it from there.";
        // The folder is the parent of the program's path: /opt/orvanta/host gives /opt/orvanta.
        // Naming it lets the owner find it by hand.
        if (model.nothingOpened())
            return "Nothing here opened its folder, " +
                   std::filesystem::path(bundlePath).parent_path().string() + ". " + install;
        return install;
    }
    case Step::screenRecording:
        // The button label makes the same test and offers no button then, so this sentence is the
        // only guidance the row gives.
        if (withoutSettings(step, model))
            return "Log in to an X11 session, then start Orvanta Host again";
        return "Lets your devices see this computer's screen";
    case Step::accessibility:
        if (withoutSettings(step, model))
            return "Turn on the desktop's accessibility support, then start Orvanta Host again";
        return "Lets your devices use its pointer and keyboard";
    case Step::localNetwork:
        if (model.localNetwork() == SetupModel::LocalNetwork::denied)
            return "Turned off for Orvanta Host — let mDNS (UDP port 5353) through the firewall";
        return "Lets your devices find this computer";
    case Step::startAtLogin:
        if (!model.loginOffered)
            return "Not for a copy on a data folder of its own (--data-folder): start the usual "
                   "one to turn it on";
        return "Opens by itself after you log in";
    case Step::restart:
        return "Optional, for a computer with no screen";
    case Step::firstDevice:
        break;
    }
    return "Scan a code with your phone or tablet";
}

// Call it only for a done step. It does not check, and would say Installed of a program that is
// not.
std::string doneText(SetupModel::Step step, const SetupModel& model) {
    using Step = SetupModel::Step;
    switch (step) {
    case Step::applications:
        return "Installed";
    case Step::screenRecording:
    case Step::accessibility:
    case Step::localNetwork:
        return "Allowed";
    case Step::startAtLogin:
        return "On";
    case Step::restart:
        // Tested before the owner's choice: a computer that comes back by itself says so even if
        // the owner once chose to keep logging in by hand.
        if (model.restartReady())
            return "Comes back by itself";
        return "After this computer restarts, someone logs in at it";
    case Step::firstDevice:
        break;
    }
    // One device is singular and every other count plural, so 3 gives "3 devices".
    if (model.pairedDevices() == 1)
        return "1 device";
    return std::to_string(model.pairedDevices()) + " devices";
}

std::string stepStatus(SetupModel::Step step, const SetupModel& model,
                       const std::string& bundlePath) {
    // A running check comes before everything else, so the row says so even when another step is
    // the current one.
    if (step == SetupModel::Step::localNetwork &&
        model.localNetwork() == SetupModel::LocalNetwork::checking)
        return checking;
    if (model.done().contains(step))
        return doneText(step, model);
    // Only the current step explains itself; later steps that are not done just say not yet.
    if (model.current() == step)
        return hint(step, model, bundlePath);
    return notYet;
}

// Whether the step is current or done is not looked at here; the caller decides which row gets a
// button.
std::optional<std::string> buttonLabel(SetupModel::Step step, const SetupModel& model,
                                       const std::string& bundlePath) {
    using Step = SetupModel::Step;
    switch (step) {
    case Step::applications:
        if (translocated(bundlePath) || !model.revealsFiles)
            return std::nullopt;
        return "Show in File Manager";
    case Step::screenRecording:
    case Step::accessibility:
        // Before the first request the button leads to the system's prompt. After it the button
        // opens the settings page, or is left out where this desktop opens none.
        if (!model.asked().contains(permissionOf(step)))
            return "Allow…";
        if (withoutSettings(step, model))
            return std::nullopt;
        return "Open Settings…";
    case Step::localNetwork:
        // Nothing here turns it back on: the hint says what to do.
        if (model.localNetwork() == SetupModel::LocalNetwork::denied)
            return std::nullopt;
        return "Allow…";
    case Step::startAtLogin:
        // Nothing here asks for that approval, and a copy on a folder of its own never turns it
        // on.
        if (model.loginNeedsApproval() || !model.loginOffered)
            return std::nullopt;
        return "Turn On";
    case Step::restart:
        return "Choose…";
    case Step::firstDevice:
        break;
    }
    return "Show Code…";
}

std::string symbol(SetupModel::Step step, const SetupModel& model) {
    // The order matches the status text, so the progress icon and the checking sentence appear
    // together.
    if (step == SetupModel::Step::localNetwork &&
        model.localNetwork() == SetupModel::LocalNetwork::checking)
        return "progress";
    if (!model.done().contains(step))
        return "circle";
    // The step is done here only because the owner decided so, which gets a minus instead of a
    // check mark.
    if (step == SetupModel::Step::restart && !model.restartReady())
        return "minus.circle";
    return "checkmark.circle.fill";
}

std::string readyMessage(const std::optional<std::string>& name, bool builtInDisplayOnline,
                         bool canLock) {
    // A missing name and an empty one are treated alike.
    const std::string computer = name && !name->empty() ? *name : "This computer";
    // The display is mentioned only when both tests fail: for the name Studio, no built-in display
    // online and a working lock, the result is "Studio is ready. You can disconnect its display."
    if (builtInDisplayOnline || !canLock)
        return computer + " is ready.";
    return computer + " is ready. You can disconnect its display.";
}

} // namespace SetupTexts

namespace RestartTexts {

std::string autoLoginTitle(bool diskEncrypted) {
    return diskEncrypted ? "Or unlock the disk by itself and turn automatic login on"
                         : "Or turn automatic login on";
}

std::string autoLoginText(bool canLock, bool unlockOffered) {
    std::string comesBack = "It always comes back by itself";
    // Without a lock there is nothing for a device to unlock, so the unlock offer is ignored in
    // this case.
    if (!canLock)
        comesBack += ", and nothing here can lock its screen";
    else if (unlockOffered)
        comesBack += " and locks its screen at once; a paired device unlocks it";
    else
        comesBack += " and locks its screen at once";
    return comesBack + ". Its disk opens without a passphrase, so anyone who takes this computer "
                       "can read it.";
}

std::string autoLoginSteps(bool diskEncrypted, bool settingsOpen) {
    const std::string where = " in the login manager's settings (GDM: /etc/gdm3/daemon.conf, "
                              "LightDM: /etc/lightdm/lightdm.conf, SDDM: /etc/sddm.conf.d)";
    // An encrypted disk needs its own step first, so there is always something to say. A settings
    // program that opens only removes the list of configuration files.
    if (diskEncrypted)
        return "Let the disk unlock by itself at start (a key in /etc/crypttab, or the TPM with "
               "systemd-cryptenroll), then turn on automatic login" +
               (settingsOpen ? std::string() : where) + ".";
    // The settings button covers the whole task here, so no steps are left to describe.
    if (settingsOpen)
        return "";
    return "Turn on automatic login for your account" + where + ".";
}

} // namespace RestartTexts

} // namespace orvanta
