// The host program: builds the live environment, starts the engine and runs the main loop until
// SIGTERM or SIGINT.

#include "OrvantaHostCore/app/HeldLines.h"
#include "OrvantaHostCore/app/LogFile.h"
#include "OrvantaHostCore/app/LogPipe.h"
#include "OrvantaHostCore/covers/MonitorCover.h"
#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaHostCore/intake/FixedPorts.h"
#include "OrvantaHostCore/intake/HostListener.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/LeftoverCalls.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaHostCore/video/VideoCodecs.h"
#include "OrvantaHostCore/windows/CoverWindows.h"
#include "Orvanta_Host/HostConsole.h"
#include "Orvanta_Host/LineInput.h"
#include "Orvanta_Host/MemoryReturn.h"
#include "Orvanta_Host/RendezvousAddress.h"
#include "Orvanta_Host/StartRefusal.h"
#include "Orvanta_Host/Terminal.h"
#include "Orvanta_Host/TerminationSignals.h"
#include "Orvanta_Host/X11ServerLoss.h"
#include "Orvanta_Host/about/ThisBuild.h"
#include "Orvanta_Host/covers/CoverPanel.h"
#include "Orvanta_Host/covers/CoverScreenWatch.h"
#include "Orvanta_Host/windows/AppIdentity.h"
#include "Orvanta_Host/windows/OwnKeyWindows.h"
#include "platform/linux/OwnerConfirmation.h"
#include "platform/sim/SimScene.h"
#include "platform/x11/X11DisplayServer.h"

#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/app/HostApp.h"
#include "Orvanta_Host/app/LiveParts.h"
#include "Orvanta_Host/launch/LaunchAgent.h"
#include "Orvanta_Host/launch/LaunchDecision.h"
#include "Orvanta_Host/launch/RunningCopies.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* usage =
    "usage: orvanta-host [--data-folder <folder>] [--no-advert]\n"
    "                    [--ice-address <address>]...\n"
    "                    [--port <port>] [--webrtc-ports <first>-<last>]\n"
    "                    [--desktop x11|sim|<scene.json>]\n"
    "                    [--console] [--rendezvous <address>]\n"
    "                    [--headless] [--test-handle]\n"
    "  --data-folder  keep the host's files in <folder> instead of the\n"
    "                 usual data folder (for trying the host out)\n"
    "  --no-advert    listen on the local network without announcing\n"
    "                 the host there\n"
    "  --ice-address  gather session routes on this address only\n"
    "                 (repeatable; loopback for trying the host out)\n"
    "  --port         listen for devices on this TCP port, not on one\n"
    "                 the system chooses (for a firewall)\n"
    "  --webrtc-ports take a session's UDP ports from this range, not\n"
    "                 from any the system chooses (for a firewall)\n"
    "  --desktop      run on the X server DISPLAY names (x11), or on\n"
    "                 the simulated desktop: the standard one (sim)\n"
    "                 or one described by a scene file\n"
    "  --console      Add a Device from standard input: add-device\n"
    "                 (confirmed by yes), allow, deny, close\n"
    "  --rendezvous   sign in to the rendezvous service at <address>\n"
    "                 (https://..., or http:// on this machine only)\n"
    "  --headless     show no status item or windows, even on a\n"
    "                 display: the status goes to the log\n"
    "  --test-handle  for tests: open the simulated desktop to them at\n"
    "                 the socket sim-handle in the data folder\n";

// Why an argument was not taken: an option without its value, a rendezvous address the host
// won't sign in to, a port that is none, or a word that is no option.
std::string refusal(const std::string& argument) {
    if (argument == "--rendezvous")
        return argument + " needs an address: https://…, or http:// on this machine";
    if (argument == "--port")
        return argument + " needs a port, 1 to 65535";
    if (argument == "--webrtc-ports")
        return argument + " needs a range of ports, <first>-<last>, 1 to 65535";
    for (const char* valued : {"--data-folder", "--ice-address", "--desktop"})
        if (argument == valued)
            return argument + " needs a value";
    return "unknown option " + argument;
}

// What the console says to the person at the keyboard, a whole line at a time, on a copy of
// standard output taken at start: the code and the words must never follow the log should it
// move into a file.
void printLine(int out, const std::string& line) {
    orvanta::Terminal::writeLine(out, line);
}

// The desktop the command line asks for; false, with a line, when there is no X server for x11
// or its scene cannot be used.
bool chooseDesktop(const std::string& desktop) {
    if (desktop == "sim")
        return orvanta::HostEnvironment::useSimScene(orvanta::SimScene::standard(),
                                                     "--desktop sim");
    if (desktop == "x11") {
        // Insisting on X11 means no simulated desktop in its place.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            std::fputs("orvanta-host: --desktop x11 needs an X server, and DISPLAY names none\n",
                       stderr);
            return false;
        }
        if (!orvanta::X11DisplayServer::answers("")) {
            std::fprintf(stderr, "orvanta-host: --desktop x11: no X server answers on %s\n",
                         display);
            return false;
        }
        return orvanta::HostEnvironment::useX11Desktop();
    }
    try {
        return orvanta::HostEnvironment::useSimScene(orvanta::SimScene::load(desktop),
                                                     "scene " + desktop);
    } catch (const orvanta::SimScene::Error& error) {
        std::fprintf(stderr, "orvanta-host: the desktop scene can't be used: %s\n", error.what());
        return false;
    }
}

// Tells the memory return when sessions begin and end, and the terminal the host was started
// from when it first listens.
void followConnection(orvanta::HostSignalingServer& server,
                      const std::shared_ptr<orvanta::MemoryReturn>& memoryReturn,
                      const orvanta::Terminal& terminal) {
    using Connection = orvanta::HostStatus::Connection;
    server.onConnectionChange = [memory = std::weak_ptr(memoryReturn), &terminal, &server,
                                 listening = false](const Connection& connection) mutable {
        if (const auto watch = memory.lock())
            watch->session(std::holds_alternative<Connection::Connected>(connection.value));
        if (listening || !std::holds_alternative<Connection::Waiting>(connection.value) ||
            !server.listener)
            return;
        listening = true;
        terminal.say("listening for devices on port " + std::to_string(server.listener->port()));
    };
}

} // namespace

int main(int argc, char** argv) {
    // Before anything can start a thread.
    orvanta::TerminationSignals::block();
    // Each session's threads would otherwise leave arenas of freed memory behind for good.
    orvanta::MemoryReturn::bound();
    // A line written after whoever read our output went away must not end the host.
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<std::string> dataFolder;
    bool advertises = true;
    std::vector<std::string> iceAddresses;
    std::optional<std::string> desktop;
    bool console = false;
    bool headless = false;
    bool testHandle = false;
    std::optional<std::string> rendezvous;
    std::optional<std::uint16_t> listenPort;
    std::optional<orvanta::FixedPorts::Range> webrtcPorts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc &&
            orvanta::FixedPorts::port(argv[i + 1])) {
            listenPort = orvanta::FixedPorts::port(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--webrtc-ports") == 0 && i + 1 < argc &&
            orvanta::FixedPorts::range(argv[i + 1])) {
            webrtcPorts = orvanta::FixedPorts::range(argv[++i]);
            continue;
        }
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
        if (std::strcmp(argv[i], "--rendezvous") == 0 && i + 1 < argc &&
            orvanta::RendezvousAddress::acceptable(argv[i + 1])) {
            rendezvous = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--console") == 0) {
            console = true;
            continue;
        }
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
            continue;
        }
        if (std::strcmp(argv[i], "--test-handle") == 0) {
            testHandle = true;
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
        std::fprintf(stderr, "orvanta-host: %s\n", refusal(argv[i]).c_str());
        std::fputs(usage, stderr);
        return 2;
    }

    if (dataFolder)
        orvanta::HostEnvironment::useDataFolder(*dataFolder);
    if (desktop && !chooseDesktop(*desktop))
        return 2;
    if (testHandle)
        orvanta::HostEnvironment::useTestHandle();
    if (listenPort)
        orvanta::HostEnvironment::useListenPort(*listenPort);
    // Without a display server, or asked to show nothing, the windows are drawn offscreen. A
    // DISPLAY that names nothing counts as none: Qt would end the host there.
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    const bool x11 = std::getenv("DISPLAY") != nullptr;
    const bool x11Answers = x11 && orvanta::X11DisplayServer::answers("");
    const bool display = wayland || x11Answers;
    if (headless || !display)
        ::setenv("QT_QPA_PLATFORM", "offscreen", headless || x11 ? 1 : 0);
    QApplication app(argc, argv);
    // Ends after everything below, the covers too: what their ends leave queued would hang the
    // exit.
    const orvanta::LeftoverCalls leftoverCalls;
    // The covers are kept where the application's parts find them, and through their closures
    // hold the session bus and the X server: they must go while the application still stands,
    // not among the statics after it.
    struct ReleaseCovers {
        ~ReleaseCovers() {
            orvanta::CoverWindows::setShared(nullptr);
            orvanta::MonitorCover::setShared(nullptr);
        }
    } releaseCovers;
    // The host lives in its status item: closing a window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    orvanta::AppIdentity::apply();

    // Before anything reads from the data folder, the settings or the log. A log folder that
    // can't be made leaves the host without a log, as ever.
    const auto folder = dataFolder ? orvanta::HostEnvironment::Path(*dataFolder)
                                   : orvanta::HostEnvironment::defaultDataFolder();
    const auto logFolder = orvanta::defaultLogFolder();
    const auto logRefusal =
        orvanta::HostEnvironment::refusalOfOwnFolder("log folder", logFolder, true);
    auto refusal = orvanta::HostEnvironment::refusalOfDataFolder(folder);
    if (!refusal)
        refusal = orvanta::HostEnvironment::refusalOfOwnFolder(
            "settings folder", orvanta::IniSettings::defaultFile().parent_path());
    if (!refusal)
        refusal = logRefusal;
    if (refusal) {
        const bool told = orvanta::StartRefusal::tell(
            *refusal, logRefusal ? std::nullopt : std::optional(logFolder), !headless && display);
        // Told in a dialog, the person knows; a service manager that restarts a failed host
        // would only ask them again.
        return told ? 0 : 1;
    }

    // The console speaks to whoever started the host, never into the log.
    const int launchOutput = console ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    const orvanta::Terminal terminal;

    // Whether this copy may run is settled before anything of the host starts: only the copy
    // that holds the data folder's lock may change what other processes share (the X server,
    // the files in the data folder, the log), and a copy that may not run leaves nothing but its
    // lines, on standard error, where whoever started it again sees them.
    auto held = std::make_unique<orvanta::HeldLines>(orvanta::Clock::live());
    auto launch = orvanta::liveLaunchParts(folder, dataFolder.has_value());
    const auto exitLine =
        orvanta::runBeforeLoop(orvanta::decideLaunch(launch.agent.get(), *launch.copies));
    held->stop();
    if (exitLine) {
        for (const auto& line : held->lines())
            std::fprintf(stderr, "%s\n", orvanta::Terminal::line(line).c_str());
        std::fprintf(stderr, "%s\n", orvanta::Terminal::line(*exitLine).c_str());
        // No other copy is known to run: the log is no one else's, and whoever started this one
        // from the desktop finds the reason there.
        if (launch.copies->lockUnusable()) {
            auto log = orvanta::redirectOutputToLogFile(logFolder,
                                                        orvanta::ThisBuild::description(), &*held);
            orvanta::Log::line(*exitLine);
            orvanta::finishLogging(std::move(log));
        }
        return 0;
    }
    auto log =
        orvanta::redirectOutputToLogFile(logFolder, orvanta::ThisBuild::description(), &*held);
    held.reset();
    if (log)
        terminal.say("its log is " + (logFolder / orvanta::LogFile::name).string());
    // The login entry runs in the graphical session: started without its display (an earlier
    // version's unit, started at any login), this copy would show a paired device a made-up
    // desktop.
    if (!desktop && launch.agent && launch.agent->isSupervised() && !x11Answers) {
        orvanta::Log::line("host-app: started at login, but no X server answers on DISPLAY — "
                           "quitting rather than serving a simulated desktop");
        orvanta::finishLogging(std::move(log));
        return 0;
    }

    auto environment = orvanta::HostEnvironment::live();
    if (const auto cover = orvanta::MonitorCover::shared()) {
        cover->setPanelMaker(orvanta::coverPanelMaker(cover->settings(), environment.lockScreen));
        orvanta::followScreenChanges(cover);
        orvanta::OwnKeyWindows::follow(cover);
    }
    environment.advertises = advertises;
    if (rendezvous)
        environment.rendezvousURL = rendezvous;
    if (!webrtcPorts)
        webrtcPorts = orvanta::FixedPorts::webrtcPorts(*environment.settings);
    auto server = orvanta::HostSignalingServer::make(
        environment, orvanta::WebRtcStack::webrtcbin(environment.scheduler, environment.clock,
                                                     iceAddresses, webrtcPorts));

    std::shared_ptr<orvanta::HostConsole> keyboard;
    std::unique_ptr<orvanta::LineInput> input;
    if (console) {
        const int out = launchOutput >= 0 ? launchOutput : STDOUT_FILENO;
        keyboard = std::make_shared<orvanta::HostConsole>(
            server, [out](const std::string& line) { printLine(out, line); });
        orvanta::OwnerConfirmation::configure(keyboard->asker());
        server->onPairingChange = [keyboard](const orvanta::PairingProgress& progress) {
            keyboard->show(progress);
        };
        input = std::make_unique<orvanta::LineInput>(
            STDIN_FILENO, [keyboard](const std::string& line) { keyboard->take(line); });
    }

    // What an ended session's threads freed goes back to the system, once they are gone.
    const auto memoryReturn = std::make_shared<orvanta::MemoryReturn>();
    followConnection(*server, memoryReturn, terminal);
    const bool shows = !headless && display && QSystemTrayIcon::isSystemTrayAvailable();
    auto parts = orvanta::liveParts(server, environment, std::move(launch), shows, console);
    parts.tellTerminal = [&terminal](const std::string& line) { terminal.tell(line); };
    auto hostApp = std::make_shared<orvanta::HostApp>(std::move(parts));
    orvanta::TerminationSignals termination([&](int) { hostApp->terminationSignalled(); });
    // Qt ends the process the moment it finds the X server gone; the session ends first.
    orvanta::X11ServerLoss::watch([weak = std::weak_ptr<orvanta::HostApp>(hostApp)] {
        if (const auto app = weak.lock())
            app->displayServerLost();
    });
    hostApp->launch();
    const int status = app.exec();
    orvanta::finishLogging(std::move(log));
    return status;
}
