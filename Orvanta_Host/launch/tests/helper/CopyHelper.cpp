// A stand-in copy of the host for the single-copy tests, on real processes: it registers in a
// runtime folder as a copy of a data folder, takes the launch decision (no launch agent, as for
// a copy on a folder of its own) and, when it may run, says "copy running" and stays, giving
// way when an installed copy asks and saying "copy shown" when another start asks it to show
// itself, unless started with --deaf.
//
//     orvanta-copy-helper <runtime folder> <data folder> [--deaf]

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/QtScheduler.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/CopyFolder.h"
#include "Orvanta_Host/launch/LaunchDecision.h"
#include "Orvanta_Host/launch/RunningCopies.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    using namespace orvanta;
    if (argc < 3 || (argc == 4 && std::strcmp(argv[3], "--deaf") != 0) || argc > 4) {
        std::fputs("usage: orvanta-copy-helper <runtime folder> <data folder> [--deaf]\n", stderr);
        return 2;
    }
    const bool deaf = argc == 4;
    QCoreApplication app(argc, argv);

    // The host's data folder is there before the launch decision.
    std::filesystem::create_directories(argv[2]);
    const auto self = CopyRecord::thisProcess(argv[2]);
    if (!self)
        return 1;
    const char* home = std::getenv("HOME");
    // As the host does: without records, the data folder's lock alone decides.
    std::shared_ptr<CopyDirectory> folder;
    try {
        folder = std::make_shared<CopyFolder>(argv[1], *self);
    } catch (const std::system_error&) {
        folder = std::make_shared<NoCopies>();
    }
    RunningCopies copies({*self, home != nullptr ? home : "", folder, ProcessTable::live(),
                          std::make_shared<QtScheduler>(), Clock::live(),
                          std::make_shared<DataFolderLock>(argv[2])});

    std::shared_ptr<void> giveWayWatch;
    std::optional<QCoro::Task<void>> decision;
    // Inside the loop, so that an early answer can end it.
    QTimer::singleShot(0, [&] {
        decision = decideLaunch(nullptr, copies).then([&](std::optional<std::string> exitLine) {
            if (exitLine) {
                Log::line(*exitLine);
                QCoreApplication::exit(0);
                return;
            }
            // Listening before it says so: a notice sent before the watch is not kept.
            if (!deaf)
                giveWayWatch = copies.listen([](const std::string&) { QCoreApplication::exit(0); },
                                             []() -> std::optional<bool> {
                                                 Log::line("copy shown");
                                                 return true;
                                             });
            Log::line("copy running");
        });
    });
    return app.exec();
}
