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

    // The steps listed, in order: Move to Applications only while the program isn't installed.
    std::vector<Step> steps() const;
    std::set<Step> done() const;
    // Every listed step is done; never while the program isn't installed.
    bool complete() const;
    // The first listed step not done; none once setup is complete.
    std::optional<Step> current() const;

    Actions actions;
    std::function<void()> onChange;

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
inline constexpr const char* heading = "Set up this Mac for remote access";
inline constexpr const char* checking = "Checking…";
inline constexpr const char* notYet = "Not yet";

std::string title(SetupModel::Step step);
// The hint under the current step; `bundlePath` is this program's path.
std::string hint(SetupModel::Step step, const SetupModel& model, const std::string& bundlePath);
// What a done step says; empty for Move to Applications, which is listed only while not done.
std::string doneText(SetupModel::Step step, const SetupModel& model);
// A row's second line.
std::string stepStatus(SetupModel::Step step, const SetupModel& model,
                       const std::string& bundlePath);
// The current step's button; none for a program that runs from a quarantine copy, which can't
// be shown where it lies.
std::optional<std::string> buttonLabel(SetupModel::Step step, const SetupModel& model,
                                       const std::string& bundlePath);
// Whether the program runs from a copy the system moved aside on first open.
bool translocated(const std::string& bundlePath);
// The name of a step's icon: "circle", "minus.circle" or "checkmark.circle.fill"; the progress
// indicator while the Local Network check runs is "progress".
std::string symbol(SetupModel::Step step, const SetupModel& model);

// "<name> is ready.", or, with no built-in display online, "<name> is ready. You can disconnect
// its display."; a machine without a name is "This Mac".
std::string readyMessage(const std::optional<std::string>& name, bool builtInDisplayOnline);

} // namespace SetupTexts

// The restart choices' sentences, byte for byte.
namespace RestartTexts {

inline constexpr const char* title = "Reachable After a Restart";
inline constexpr const char* explanation =
    "After a restart or a power cut, a Mac waits at its login screen until it's unlocked. For a "
    "Mac with no screen, choose how it comes back:";
inline constexpr const char* keepTitle = "Keep FileVault on";
inline constexpr const char* keepText = "After a power cut, someone types the password at this "
                                        "Mac. macOS updates come back by themselves.";
inline constexpr const char* keepButton = "Keep FileVault On";
inline constexpr const char* autoLoginText =
    "It always comes back by itself and locks its screen at once; a paired device unlocks it. "
    "Its disk isn't encrypted, so anyone who takes this Mac can read it.";
inline constexpr const char* fileVaultURL =
    "x-apple.systempreferences:com.apple.preference.security?FileVault";
inline constexpr const char* usersURL =
    "x-apple.systempreferences:com.apple.Users-Groups-Settings.extension";

std::string autoLoginTitle(bool fileVaultOn);
std::string autoLoginButton(bool fileVaultOn);
std::string autoLoginURL(bool fileVaultOn);

} // namespace RestartTexts

} // namespace orvanta
