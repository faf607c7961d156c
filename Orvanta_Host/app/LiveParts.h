#pragma once

#include "Orvanta_Host/app/HostApp.h"

#include <optional>
#include <string>

namespace orvanta {

struct HostEnvironment;

// The application's parts as the program runs them: this copy registered among the running
// copies of its data folder, Start at Login (not for a copy on a folder of its own), the desktop's
// workspace, the owner's password (unless the console confirms), the permission probes, logind's
// idle-sleep inhibitor and the engine's shutdown. Main thread, once at launch.
HostApp::Parts liveParts(std::shared_ptr<HostSignalingServer> server,
                         const HostEnvironment& environment, bool ownDataFolder, bool shows,
                         bool console);

// Runs the task to its end on a loop of its own, before the application's loop runs.
std::optional<std::string> runBeforeLoop(QCoro::Task<std::optional<std::string>> task);

} // namespace orvanta
