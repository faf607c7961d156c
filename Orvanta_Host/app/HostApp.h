#pragma once

#include "OrvantaHostCore/app/MenuRows.h"
#include "OrvantaHostCore/environment/HostStatus.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/app/BuildStamp.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QMenu;
class QObject;
class QSystemTrayIcon;

namespace orvanta {

class AboutPanel;
class AddDeviceWindow;
class Clock;
class CoverMessageWindow;
class CoverSettings;
class DevicesWindow;
class HostSignalingServer;
class HostUpdater;
class LaunchAgent;
class RunningCopies;
class ServiceBrowser;
class SessionHistoryWindow;
class Settings;
class SetupWindow;
class UpdateFramework;
class WhatsNewWindow;
class AppWorkspace;
struct PairingProgress;

// The application: shows the status item and its menu (or, where none can show, logs each new
// status line), keeps the host status from the engine's reports and the permission probes, starts
// the engine and the updater, and ends the run only after the engine has shut down. Main thread;
// main makes one, once this copy may run, and keeps it for the whole run.
class HostApp : public std::enable_shared_from_this<HostApp> {
public:
    // How long the engine may take to shut down: a requested quit waits longer than a service
    // manager's stop, which kills the host soon after.
    static constexpr double quitLimit = 10.0;
    static constexpr double terminationLimit = 5.0;
    // While a permission is missing or setup shows, the permissions are read again this often.
    static constexpr double permissionInterval = 3.0;

    struct Parts {
        std::shared_ptr<HostSignalingServer> server;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<Settings> settings;
        std::shared_ptr<RunningCopies> copies;
        // None for a copy on a data folder of its own, which never touches Start at Login.
        std::shared_ptr<LaunchAgent> agent;
        std::shared_ptr<AppWorkspace> workspace;
        // The covers' message and highlights; kept with the settings when none is given.
        std::shared_ptr<CoverSettings> coverSettings;
        // None in this build: updates stay off.
        std::shared_ptr<UpdateFramework> updates;
        BuildInfo build;
        // Whether a status item and windows can show (a display with a tray, not headless).
        bool shows = false;
        // The permission and restart facts.
        std::function<std::set<HostPermission>()> missingPermissions;
        // Whether anything can lock the session, and whether a device's unlock is offered.
        std::function<bool()> canLock;
        std::function<bool()> unlockOffered;
        std::function<RestartReadiness(bool fileVaultOn)> restartReadiness;
        std::function<bool()> fileVaultIsOn;
        // The system's own requests for the permissions.
        std::function<void()> requestScreenRecording;
        std::function<void()> promptForAccessibility;
        // A browser for the Local Network check, unstarted.
        std::function<std::unique_ptr<ServiceBrowser>(const std::string& type)> makeBrowser;
        // "<this machine> is ready.", said once setup is done.
        std::function<std::string()> readyMessage;
        // How the owner proves presence before a code is made; none leaves it as configured.
        std::function<void(std::function<void(bool confirmed)>)> askOwner;
        // Keeps the machine from idle sleep for the run.
        std::function<void()> holdIdleSleep;
        // The engine's shutdown, waiting at most the limit.
        std::function<QCoro::Task<void>(double limit)> shutDown;
        // Ends the run with the exit status.
        std::function<void(int status)> exit;
        // The source folder this program was built from, where scripts/install is run.
        std::string sourceFolder;
        // Says a log line on the terminal the host was started from, if any.
        std::function<void(const std::string& line)> tellTerminal;
    };

    explicit HostApp(Parts parts);
    ~HostApp();
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    // Once the launch decided that this copy may run (decideLaunch, with the parts' copies and
    // agent): the status item, the engine's callbacks, the engine, the updater.
    void launch();

    // A quit asked for (the menu's Quit, the give-way): the engine
    // shuts down, then the run ends with status 0. Only the first quit or signal counts.
    void requestQuit();
    // SIGTERM or SIGINT.
    void terminationSignalled();
    // The X server went away: a session under way ends as for a lost capture, the engine shuts
    // down as for a signal, and the run ends with `lostDisplayStatus`. Unless a quit was already
    // under way, which then ends the run as it would have.
    void displayServerLost();
    static constexpr int lostDisplayStatus = 1;
    // The goodbye of a session ended that way has this long to reach the device before the run
    // ends: as long as the peer waits for the device's acknowledgement.
    static constexpr double farewellFlight = 1.0;

    // The engine's reports.
    void connectionChanged(const HostStatus::Connection& connection);
    void refreshDevices();
    void refreshPermissions();

    const HostStatus& status() const { return status_; }
    void setStatus(HostStatus status);
    // The status item as it shows now.
    MenuRows menuRows();
    // Runs a menu row's action.
    void perform(const MenuRow& row);
    // Asks the owner before quitting; true when the owner chose Quit.
    std::function<bool(const std::string& informativeText)> confirmQuit;

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* menu() const { return menu_.get(); }
    bool quitting() const { return quitting_; }
    SessionHistoryWindow& historyWindow() { return *historyWindow_; }
    DevicesWindow& devicesWindow();
    AddDeviceWindow& addDeviceWindow();
    SetupWindow& setupWindow();

private:
    void statusChanged(const HostStatus& old);
    void logStatus();
    void rebuildMenu();
    void showMenuAtPointer();
    // Another start asked this copy to show itself: the setup window while it is open or due,
    // else the status menu at the pointer. False where nothing shows.
    bool showItself();
    void quitKeyPressed();
    void toggleLogin();
    void turnOnLoginForSetup();
    void shutDownThenExit(double limit, int status = 0, double atLeast = 0,
                          std::optional<std::string> lastLine = std::nullopt);
    LaunchAgentStatus agentStatus();
    bool installed() const;

    Parts parts_;
    HostStatus status_;
    std::optional<std::string> statusLogged_;
    bool quitting_ = false;
    std::optional<bool> fileVaultOn_;
    Timer permissionWatch_;
    std::shared_ptr<void> giveWayWatch_;
    std::shared_ptr<HostUpdater> updater_;
    std::shared_ptr<CoverSettings> coverSettings_;
    std::unique_ptr<SessionHistoryWindow> historyWindow_;
    std::unique_ptr<WhatsNewWindow> whatsNewWindow_;
    std::unique_ptr<CoverMessageWindow> coverMessageWindow_;
    std::unique_ptr<DevicesWindow> devicesWindow_;
    std::shared_ptr<AddDeviceWindow> addDeviceWindow_;
    std::shared_ptr<SetupWindow> setupWindow_;
    std::unique_ptr<AboutPanel> aboutPanel_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    // Ctrl+Q in any of the host's windows or its menu.
    std::unique_ptr<QObject> quitKey_;
    bool askingToQuit_ = false;
    std::optional<QCoro::Task<void>> shutdown_;
};

// Puts the rows into the menu, replacing what it held; each chosen row goes to `chosen`.
void fillMenu(QMenu& menu, const std::vector<MenuRow>& rows,
              const std::function<void(const MenuRow&)>& chosen);

} // namespace orvanta
