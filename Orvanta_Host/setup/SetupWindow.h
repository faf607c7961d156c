#pragma once

#include "OrvantaHostCore/app/MenuRows.h"
#include "Orvanta_Host/setup/SetupModel.h"
#include "Orvanta_Host/setup/SetupView.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

namespace orvanta {

class AppWorkspace;
class Scheduler;
class ServiceBrowser;
class Settings;

// The setup window's controller: keeps the model in step with the host status, turns the view's
// buttons into the system's prompts, the desktop's settings pages and the owner's stored choices,
// and checks
// Local Network access by looking for the host's own advert. The window is made on first show,
// centred, and kept. Main thread; the application makes one on first use and keeps it.
class SetupWindow : public std::enable_shared_from_this<SetupWindow> {
public:
    // The advert the check looks for.
    static constexpr const char* serviceType = "_orvanta._tcp";
    // A host that advertises shows up within moments; after this long the check gives up.
    static constexpr double localNetworkWait = 30.0;

    struct Parts {
        std::shared_ptr<Settings> settings;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<AppWorkspace> workspace;
        // This program, and whether it is installed (fixed for the run).
        std::string bundlePath;
        bool installed = false;
        // The source folder scripts/install is run in, for a copy built there that still lies
        // beside it; empty otherwise. Show in File Manager opens it rather than the build's.
        std::string installFolder;
        // False for a copy on a data folder of its own, which never turns Start at Login on.
        bool loginOffered = true;
        // A browser for the Local Network check, unstarted.
        std::function<std::unique_ptr<ServiceBrowser>(const std::string& type)> makeBrowser;
        // Start at Login as the system tells it now.
        std::function<LaunchAgentStatus()> agentStatus = [] {
            return LaunchAgentStatus::notEnabled;
        };
        // The system's own requests for the permissions.
        std::function<void()> requestScreenRecording = [] {};
        std::function<void()> promptForAccessibility = [] {};
        std::function<std::string()> readyMessage = [] { return std::string(); };
        // The application's: turn Start at Login on, show a pairing code.
        std::function<void()> turnOnLogin = [] {};
        std::function<void()> showCode = [] {};
    };

    static std::shared_ptr<SetupWindow> make(Parts parts);
    ~SetupWindow();
    SetupWindow(const SetupWindow&) = delete;
    SetupWindow& operator=(const SetupWindow&) = delete;

    // Called when setup may have become complete or incomplete; and each time the window shows.
    std::function<void()> onChange;
    std::function<void()> onShow;

    void update(const HostStatus& status);
    // Shows the window unless setup is complete or the owner put it off.
    void showIfNeeded();
    void show();
    void close();
    bool isVisible() const;

    void allow(HostPermission permission);
    void allowLocalNetwork();
    void checkLocalNetwork();
    void skipRestart();
    void showCode();

    SetupModel& model() { return model_; }
    // None until the first show.
    SetupView* window() const { return window_; }

private:
    explicit SetupWindow(Parts parts);
    void installActions();
    void finishLocalNetworkCheck(SetupModel::LocalNetwork result);
    void windowBecameKey();
    void windowClosing();

    Parts parts_;
    SetupModel model_;
    QPointer<SetupView> window_;
    std::shared_ptr<ServiceBrowser> browser_;
    // Which check the browser belongs to: a timer of an earlier check finds another number.
    std::uint64_t check_ = 0;
    bool showingCode_ = false;
};

} // namespace orvanta
