/*
 * Builds what the host runs on in two rounds: first the launch's pieces, which settle whether this
 * copy may run, then the application's parts, which take those pieces over by move. The launch
 * makes a clock, scheduler and settings for itself, while the application's come from the host
 * environment. Many of the application's parts are small callbacks, so a permission or lock state
 * is read when it is asked for, not when the parts are made. A last helper finishes a coroutine
 * while the application's loop isn't running yet.
 */
#include "Orvanta_Host/app/LiveParts.h"

#include "OrvantaHostCore/covers/MonitorCover.h"
#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/environment/PermissionProbe.h"
#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/QtScheduler.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/about/ThisBuild.h"
#include "Orvanta_Host/app/AppWorkspace.h"
#include "Orvanta_Host/app/IdleSleep.h"
#include "Orvanta_Host/app/OwnerPassword.h"
#include "Orvanta_Host/launch/CommandRunner.h"
#include "Orvanta_Host/launch/CopyFolder.h"
#include "Orvanta_Host/launch/LaunchAgent.h"
#include "Orvanta_Host/launch/ProcessTable.h"
#include "Orvanta_Host/launch/RunningCopies.h"
#include "Orvanta_Host/setup/SetupModel.h"
#include "platform/linux/AvahiBrowser.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <system_error>

namespace orvanta {

namespace {

class SettingsForAgent final : public AgentSettings {
public:
    // Shares ownership, so the store lives as long as the agent that holds this adapter.
    explicit SettingsForAgent(std::shared_ptr<Settings> settings)
        : settings_(std::move(settings)) {}
    std::optional<std::string> text(const std::string& key) const override {
        return settings_->text(key);
    }
    void setText(const std::string& key, const std::string& value) override {
        settings_->setText(key, value);
    }
    void remove(const std::string& key) override { settings_->remove(key); }

private:
    std::shared_ptr<Settings> settings_;
};

// The session ends, this computer locks when it was shown and windows go home, within the limit.
QCoro::Task<void> stopEngine(std::shared_ptr<HostSignalingServer> server, double limit) {
    // `server` is taken by value: the coroutine's frame keeps the server alive until its shutdown
    // has ended, whoever else lets go of it meanwhile.
    auto shutting = server->shutDown(limit);
    co_await shutting;
}

std::string home() {
    // getenv answers null for an unset name, and a std::string can't be built from null; an unset
    // HOME becomes an empty path.
    const char* value = std::getenv("HOME");
    return value != nullptr ? value : "";
}

} // namespace

LaunchParts liveLaunchParts(const std::filesystem::path& dataFolder, bool ownDataFolder) {
    const auto clock = Clock::live();
    const auto scheduler = std::make_shared<QtScheduler>();
    // May be empty. Then the copies get a default record and no shared directory, and no login
    // agent is made.
    auto self = CopyRecord::thisProcess(dataFolder);
    std::shared_ptr<CopyDirectory> directory;
    if (self) {
        // A folder that can't be used must not stop the launch, so a system error is logged and
        // leaves `directory` null for the fallback below. Other exceptions still pass to the
        // caller.
        try {
            directory = std::make_shared<CopyFolder>(CopyFolder::defaultFolder(), *self);
        } catch (const std::system_error& error) {
            Log::line(std::string("host-app: can't see other running copies (") + error.what() +
                      ") — the data folder's lock alone keeps this copy the only one");
        }
    }
    if (!directory)
        directory = std::make_shared<NoCopies>();
    LaunchParts launch;
    launch.copies = std::make_shared<RunningCopies>(
        RunningCopies::Parts{self.value_or(CopyRecord{}), home(), directory, ProcessTable::live(),
                             scheduler, clock, std::make_shared<DataFolderLock>(dataFolder)});
    // The agent is built around this executable's path, so it needs the record as well as the
    // usual data folder.
    if (!ownDataFolder && self)
        launch.agent = std::make_shared<LaunchAgent>(
            LaunchAgent::Parts{self->executable, home(), LaunchAgent::defaultConfigHome(home()),
                               LaunchAgent::serviceNameInEnvironment(), CommandRunner::live(),
                               std::make_shared<SettingsForAgent>(
                                   std::make_shared<IniSettings>(IniSettings::defaultFile()))});
    return launch;
}

HostApp::Parts liveParts(std::shared_ptr<HostSignalingServer> server,
                         const HostEnvironment& environment, LaunchParts launch, bool shows,
                         bool console) {
    HostApp::Parts parts;
    parts.server = server;
    parts.clock = environment.clock;
    parts.scheduler = environment.scheduler;
    parts.settings = environment.settings;
    parts.workspace = AppWorkspace::live();
    // Without a shared cover the settings keep the value Parts gives them.
    if (const auto cover = MonitorCover::shared())
        parts.coverSettings = cover->settings();
    parts.build = ThisBuild::info();
    parts.sourceFolder = ORVANTA_SOURCE_FOLDER;
    parts.shows = shows;
    parts.copies = std::move(launch.copies);
    parts.agent = std::move(launch.agent);

    parts.missingPermissions = [] { return PermissionProbe::missingPermissions(); };
    parts.canLock = environment.lockScreen.canLock;
    parts.unlockOffered = environment.lockScreen.unlockOffered;
    parts.restartReadiness = [](bool fileVaultOn) {
        return PermissionProbe::restartReadiness(fileVaultOn);
    };
    parts.fileVaultIsOn = [] { return PermissionProbe::fileVaultIsOn(); };
    parts.requestScreenRecording = [] { PermissionProbe::requestScreenRecording(); };
    parts.promptForAccessibility = [] { PermissionProbe::promptForAccessibility(); };
    parts.makeBrowser = [](const std::string& type) -> std::unique_ptr<ServiceBrowser> {
        return std::make_unique<AvahiBrowser>(type);
    };
    // Copies the three functions rather than keep a reference to the environment, which may be
    // gone when the message is made. A missing canLock counts as able to lock: no function gives
    // true, one that answers false gives false.
    parts.readyMessage = [name = environment.computerName,
                          builtIn = environment.screens.builtInDisplayOnline,
                          canLock = environment.lockScreen.canLock] {
        return SetupTexts::readyMessage(name(), builtIn(), !canLock || canLock());
    };
    // Left unset when nothing shows or the console confirms, since the question is a dialog.
    if (shows && !console)
        parts.askOwner = [](std::function<void(bool)> answer) {
            // Asked once the engine's call has returned, not inside it.
            QTimer::singleShot(0, [answer = std::move(answer)] { answer(OwnerPassword::ask()); });
        };
    // The inhibitor lasts while its descriptor is open: for the rest of the run.
    parts.holdIdleSleep = [] { IdleSleep::hold(); };
    parts.shutDown = [server](double limit) { return stopEngine(server, limit); };
    parts.exit = [](int status) { QCoreApplication::exit(status); };
    return parts;
}

std::optional<std::string> runBeforeLoop(QCoro::Task<std::optional<std::string>> task) {
    std::optional<std::string> answer;
    bool done = false;
    QEventLoop loop;
    // The callback writes to this frame's locals, so the function must not return before it has
    // run.
    auto waiting = std::move(task).then([&](std::optional<std::string> line) {
        answer = std::move(line);
        done = true;
        loop.quit();
    });
    // A task that never has to wait has already run the callback by now. Its quit came before exec
    // and would have no effect on it, so entering the loop would hang.
    if (!done)
        loop.exec();
    return answer;
}

} // namespace orvanta
