// The host program: builds the live environment, starts the engine and runs the main loop until
// SIGTERM or SIGINT.

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "Orvanta_Host/TerminationSignals.h"
#include "platform/sim/SimScene.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = "usage: orvanta-host [--data-folder <folder>] [--no-advert]\n"
                              "                    [--ice-address <address>]...\n"
                              "                    [--desktop sim|<scene.json>]\n"
                              "  --data-folder  keep the host's files in <folder> instead of the\n"
                              "                 usual data folder (for trying the host out)\n"
                              "  --no-advert    listen on the local network without announcing\n"
                              "                 the host there\n"
                              "  --ice-address  gather session routes on this address only\n"
                              "                 (repeatable; loopback for trying the host out)\n"
                              "  --desktop      run on the simulated desktop: the standard one\n"
                              "                 (sim) or one described by a scene file\n";

// The simulated desktop the command line asks for; false, with a line, when its scene cannot be
// used.
bool chooseDesktop(const std::string& desktop) {
    if (desktop == "sim")
        return orvanta::HostEnvironment::useSimScene(orvanta::SimScene::standard(),
                                                     "--desktop sim");
    if (desktop == "x11") {
        std::fputs("orvanta-host: this build has no X11 desktop yet\n", stderr);
        return false;
    }
    try {
        return orvanta::HostEnvironment::useSimScene(orvanta::SimScene::load(desktop),
                                                     "scene " + desktop);
    } catch (const orvanta::SimScene::Error& error) {
        std::fprintf(stderr, "orvanta-host: the desktop scene can't be used: %s\n", error.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Before anything can start a thread.
    orvanta::TerminationSignals::block();

    std::optional<std::string> dataFolder;
    bool advertises = true;
    std::vector<std::string> iceAddresses;
    std::optional<std::string> desktop;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data-folder") == 0 && i + 1 < argc) {
            dataFolder = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--ice-address") == 0 && i + 1 < argc) {
            iceAddresses.emplace_back(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--desktop") == 0 && i + 1 < argc) {
            desktop = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--no-advert") == 0) {
            advertises = false;
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        std::fputs(usage, stderr);
        return 2;
    }

    QCoreApplication app(argc, argv);
    if (dataFolder)
        orvanta::HostEnvironment::useDataFolder(*dataFolder);
    if (desktop && !chooseDesktop(*desktop))
        return 2;

    auto environment = orvanta::HostEnvironment::live();
    environment.advertises = advertises;
    auto server = orvanta::HostSignalingServer::make(
        environment, orvanta::WebRtcStack::webrtcbin(environment.scheduler, iceAddresses));
    server->start();

    orvanta::TerminationSignals termination([&](int) {
        server->stop();
        QCoreApplication::exit(0);
    });
    return app.exec();
}
