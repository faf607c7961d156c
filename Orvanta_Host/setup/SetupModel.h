#pragma once

#include "OrvantaHostCore/environment/HostStatus.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvanta {

class Settings;

// What the setup window shows: the facts behind each step, the owner's stored choices, and the
// actions its buttons call. Each change of a fact calls `onChange`, and only a real change does.
// Main thread; owned by the setup window's controller.
class SetupModel {
public:
    enum class Step {
        applications,
        screenRecording,
        accessibility,
        localNetwork,
        startAtLogin,
        restart,
        firstDevice,
    };
    enum class LocalNetwork { notYet, checking, allowed, denied };

    struct Actions {
        std::function<void()> allowScreenRecording = [] {};
        std::function<void()> allowAccessibility = [] {};
        std::function<void()> allowLocalNetwork = [] {};
        std::function<void()> turnOnLogin = [] {};
        std::function<void()> skipRestart = [] {};
        std::function<void()> showCode = [] {};
        std::function<void()> close = [] {};
    };

    // The owner's choices come from the settings; `installed` holds for the whole run.
    SetupModel(const Settings& settings, bool installed);

    bool installed() const { return installed_; }
    bool screenRecording() const { return screenRecording_; }
    bool accessibility() const { return accessibility_; }
    bool loginEnabled() const { return loginEnabled_; }
    const std::set<HostPermission>& asked() const { return asked_; }
    LocalNetwork localNetwork() const { return localNetwork_; }
    bool restartDecided() const { return restartDecided_; }
    bool restartReady() const { return restartReady_; }
    bool fileVaultOn() const { return fileVaultOn_; }
    std::int64_t pairedDevices() const { return pairedDevices_; }
    bool loginNeedsApproval() const { return loginNeedsApproval_; }
    bool canLock() const { return canLock_; }
    bool unlockOffered() const { return unlockOffered_; }
    bool nothingOpened() const { return nothingOpened_; }

    void setScreenRecording(bool value) { set(screenRecording_, value); }
    void setAccessibility(bool value) { set(accessibility_, value); }
    void setLoginEnabled(bool value) { set(loginEnabled_, value); }
    void addAsked(HostPermission permission);
    void setLocalNetwork(LocalNetwork value) { set(localNetwork_, value); }
    void setRestartDecided(bool value) { set(restartDecided_, value); }
    void setRestartReady(bool value) { set(restartReady_, value); }
    void setFileVaultOn(bool value) { set(fileVaultOn_, value); }
    void setPairedDevices(std::int64_t value) { set(pairedDevices_, value); }
    void setLoginNeedsApproval(bool value) { set(loginNeedsApproval_, value); }
    void setCanLock(bool value) { set(canLock_, value); }
    void setUnlockOffered(bool value) { set(unlockOffered_, value); }
    // The file manager was asked to show the program's folder and nothing showed it.
    void setNothingOpened(bool value) { set(nothingOpened_, value); }

    // The steps listed, in order; Install Orvanta Host shows done once the program is installed.
    std::vector<Step> steps() const;
    std::set<Step> done() const;
    // Every listed step is done; never while the program isn't installed.
    bool complete() const;
    // The first listed step not done; none once setup is complete.
    std::optional<Step> current() const;

    Actions actions;
    std::function<void()> onChange;
    // What this desktop opens, fixed for the run: its settings pages, and folders in a file
    // manager. A step offers no button for what nothing here opens; it says what to do instead.
    std::function<bool(SettingsPage page)> opensSettings = [](SettingsPage) { return false; };
    bool revealsFiles = false;
    // A copy on a data folder of its own never turns Start at Login on: the step offers nothing.
    bool loginOffered = true;

private:
    template <class T> void set(T& field, const T& value) {
        if (field == value)
            return;
        field = value;
        if (onChange)
            onChange();
    }

    bool installed_;
    bool screenRecording_ = false;
    bool accessibility_ = false;
    bool loginEnabled_ = false;
    std::set<HostPermission> asked_;
    LocalNetwork localNetwork_ = LocalNetwork::notYet;
    bool restartDecided_ = false;
    bool restartReady_ = false;
    bool fileVaultOn_ = false;
    std::int64_t pairedDevices_ = 0;
    bool loginNeedsApproval_ = false;
    bool canLock_ = true;
    bool unlockOffered_ = true;
    bool nothingOpened_ = false;
};

// The settings keys of the owner's setup choices (all true or false; missing reads as false).
namespace SetupKeys {

inline constexpr const char* postponed = "setupPostponed";
inline constexpr const char* localNetworkAllowed = "localNetworkAllowed";
inline constexpr const char* restartDecided = "restartDecided";
// "asked-screenRecording", "asked-accessibility": the system's prompt was shown once.
std::string asked(HostPermission permission);

} // namespace SetupKeys

// The setup window's sentences, byte for byte. Pure.
namespace SetupTexts {

inline constexpr const char* windowTitle = "Welcome to Orvanta Host";
inline constexpr const char* heading = "Set up this computer for remote access";
inline constexpr const char* checking = "Checking…";
inline constexpr const char* notYet = "Not yet";
// Under the steps where nothing can lock the session.
inline constexpr const char* nothingLocks =
    "Nothing can lock this computer, so it stays unlocked after a session. Log in through a "
    "login manager, or run a screensaver on the session bus, to have it locked.";

std::string title(SetupModel::Step step);
// The hint under the current step; `bundlePath` is this program's path.
std::string hint(SetupModel::Step step, const SetupModel& model, const std::string& bundlePath);
// What a done step says.
std::string doneText(SetupModel::Step step, const SetupModel& model);
// A row's second line.
std::string stepStatus(SetupModel::Step step, const SetupModel& model,
                       const std::string& bundlePath);
// The current step's button; none where it would lead to nothing this desktop opens (the hint
// then says what to do), and none for a program that runs from a quarantine copy.
std::optional<std::string> buttonLabel(SetupModel::Step step, const SetupModel& model,
                                       const std::string& bundlePath);
// Whether the program runs from a copy the system moved aside on first open.
bool translocated(const std::string& bundlePath);
// The name of a step's icon: "circle", "minus.circle" or "checkmark.circle.fill"; the progress
// indicator while the Local Network check runs is "progress".
std::string symbol(SetupModel::Step step, const SetupModel& model);

// "<name> is ready.", or, with no built-in display online where something can lock the session,
// "<name> is ready. You can disconnect its display." (where nothing can lock, the computer stays
// unlocked after a session, and its display is where that is seen); a machine without a name is
// "This computer".
std::string readyMessage(const std::optional<std::string>& name, bool builtInDisplayOnline,
                         bool canLock);

} // namespace SetupTexts

// The restart choices' sentences, byte for byte.
namespace RestartTexts {

inline constexpr const char* title = "Reachable After a Restart";
inline constexpr const char* explanation =
    "After a restart or a power cut, this computer waits at its login screen until someone logs "
    "in. For a computer with no screen, choose how it comes back:";
inline constexpr const char* keepTitle = "Keep logging in by hand";
inline constexpr const char* keepText = "After a restart or a power cut, someone logs in at this "
                                        "computer before your devices can reach it.";
inline constexpr const char* keepButton = "Keep It This Way";
// The login settings, where the desktop has a program for them.
inline constexpr const char* autoLoginButton = "Open Login Settings…";
inline constexpr SettingsPage autoLoginPage = SettingsPage::users;

// With the disk encrypted, the disk's passphrase is asked before any login.
std::string autoLoginTitle(bool diskEncrypted);
// What automatic login means here: a lock at once only where something can lock, and a device
// unlocking it only where a device's unlock is offered.
std::string autoLoginText(bool canLock, bool unlockOffered);
// What to do by hand: always for an encrypted disk, and where no program opens the login
// settings; empty otherwise.
std::string autoLoginSteps(bool diskEncrypted, bool settingsOpen);

} // namespace RestartTexts

} // namespace orvanta
