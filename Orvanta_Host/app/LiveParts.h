#pragma once

#include "Orvanta_Host/app/HostApp.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta {

struct HostEnvironment;

// What the launch decides with whether this copy may run: this copy registered among the running
// copies of its data folder, and Start at Login (none for a copy on a folder of its own). Made
// before anything else of the host, on a scheduler and settings of their own: nothing else may
// start before the decision. Main thread, once at launch.
struct LaunchParts {
    std::shared_ptr<RunningCopies> copies;
    std::shared_ptr<LaunchAgent> agent;
};
LaunchParts liveLaunchParts(const std::filesystem::path& dataFolder, bool ownDataFolder);

// The application's parts as the program runs them: the launch's parts, the desktop's workspace,
// the owner's password (unless the console confirms), the permission probes, logind's idle-sleep
// inhibitor and the engine's shutdown. Main thread, once at launch.
HostApp::Parts liveParts(std::shared_ptr<HostSignalingServer> server,
                         const HostEnvironment& environment, LaunchParts launch, bool shows,
                         bool console);

// Runs the task to its end on a loop of its own, before the application's loop runs.
std::optional<std::string> runBeforeLoop(QCoro::Task<std::optional<std::string>> task);

} // namespace orvanta
