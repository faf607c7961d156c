/*
 * Builds the one live environment record and decides whether the host's own folders may be used.
 * The use…() calls collect start-up choices in a shared, locked struct; the first call of live()
 * closes it and builds the record from them. The build picks a desktop, lays the X server's
 * services over a simulated one, and then fills in the remaining closures. Its order matters,
 * because later bindings read what earlier ones put into the record.
 */
#include "OrvantaHostCore/environment/HostEnvironment.h"

#include "OrvantaHostCore/environment/DesktopBinding.h"
#include "OrvantaHostCore/environment/PermissionProbe.h"
#include "OrvantaHostCore/environment/SimTestHandle.h"
#include "OrvantaHostCore/environment/X11CaptureBinding.h"
#include "OrvantaHostCore/environment/X11SessionBinding.h"
#include "OrvantaHostCore/environment/X11WindowsBinding.h"
#include "OrvantaHostCore/intake/FixedPorts.h"
#include "OrvantaHostCore/intake/HostListener.h"
#include "OrvantaHostCore/intake/SleepWatch.h"
#include "OrvantaHostCore/rendezvous/PathWatch.h"
#include "OrvantaHostCore/runtime/QtScheduler.h"
#include "OrvantaHostCore/video/LiveCodecs.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/PrivateFolder.h"
#include "OrvantaKit/transport/SignalingConnection.h"
#include "platform/linux/AvahiAdvertiser.h"
#include "platform/linux/BootTime.h"
#include "platform/linux/ComputerName.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/linux/LoginSession.h"
#include "platform/linux/MachineIdentifier.h"
#include "platform/linux/MachineModel.h"
#include "platform/linux/OwnerConfirmation.h"
#include "platform/linux/SecretStore.h"
#include "platform/sim/SimDesktop.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11DisplayServer.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/X11Media.h"

#include <cstdlib>
#include <mutex>

namespace orvanta {
namespace {

constexpr const char* folderName = "Orvanta Host";

// What the command line chose for the live record before it was built.
struct LiveChoices {
    // Guards all the fields below. live() holds it for the whole build, so a choice made meanwhile
    // on another thread waits and is then refused. It is not recursive: code run by the build must
    // not call a use…() function.
    std::mutex mutex;
    std::optional<HostEnvironment::Path> chosen;
    // The scene and the words that tell the log where it came from.
    std::optional<std::pair<SimScene, std::string>> scene;
    bool x11 = false;
    bool testHandle = false;
    std::optional<std::uint16_t> listenPort;
    bool built = false;
};

// A function-local static is made at first use, so choices can be recorded however early the first
// call comes.
LiveChoices& liveChoices() {
    static LiveChoices choices;
    return choices;
}

// Unset and empty variables look the same to the callers: both give an empty string.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The desktop the live record binds: the scene chosen, else the X server DISPLAY names when one
// answers there, else the standard simulated one.
struct LiveDesktop {
    // Made in each case, since beside an X server it serves whatever that one does not. The other
    // two stay null unless an X server answered.
    std::shared_ptr<SimDesktop> sim;
    std::shared_ptr<X11DisplayServer> x11;
    std::shared_ptr<X11Input> input;
};

// Tries a scene first, then DISPLAY, then falls back to the simulation; a desktop that cannot be
// reached is logged, not treated as an error. `forceX11` only selects the log line for an empty
// DISPLAY, because DISPLAY is tried without it too. The choice of X11 takes effect earlier, when
// useX11Desktop() drops the scene.
LiveDesktop liveDesktop(std::optional<std::pair<SimScene, std::string>> scene, bool forceX11,
                        const std::shared_ptr<Scheduler>& scheduler,
                        const HostEnvironment::Path& dataFolder) {
    if (scene) {
        Log::line("host: the desktop is simulated (" + scene->second + ")");
        return {SimDesktop::make(std::move(scene->first)), nullptr, nullptr};
    }
    const std::string display = variable("DISPLAY");
    if (!display.empty()) {
        if (auto x11 = X11DisplayServer::open(display, coverPassOnChange(scheduler),
                                              dataFolder / "x11-changes.json")) {
            // Only for the log line: a list that cannot be read is shown as 0 monitors.
            const auto count = x11->onlineDisplays().value_or(std::vector<DisplayID>{}).size();
            Log::line("host: desktop: X11 on " + x11->name() + " (" + std::to_string(count) +
                      (count == 1 ? " monitor)" : " monitors)"));
            // Opened before the return below, which moves `x11` away.
            auto input = X11Input::open(display, x11, dataFolder / "x11-changes.json");
            return {SimDesktop::make(), std::move(x11), std::move(input)};
        }
        Log::line("host: no X server answers on " + display + " — the desktop is simulated");
    } else if (forceX11) {
        Log::line("host: DISPLAY names no X server — the desktop is simulated");
    } else if (!variable("WAYLAND_DISPLAY").empty()) {
        Log::line("host: the screen is not reachable on Wayland without X11 — the desktop is "
                  "simulated");
    } else {
        Log::line("host: no display server — the desktop is simulated");
    }
    return {SimDesktop::make(), nullptr, nullptr};
}

// Runs once, from live(), under the lock on the choices. Steps that look independent often are
// not: the clock, scheduler and settings come before the desktop, and the desktop bindings come
// before the covers. Closures made here capture copies of what they need, never a reference to
// `e`, which is a local.
HostEnvironment buildLive(const HostEnvironment::Path& dataFolder,
                          std::optional<std::pair<SimScene, std::string>> scene, bool forceX11,
                          bool testHandle, std::optional<std::uint16_t> listenPort) {
    HostEnvironment e;
    e.dialBackTimeout = 15;
    e.sessionStaleAfter = 12;
    e.advertises = true;
    e.placeFilesIn(dataFolder);
    e.autoLoginUser = [] { return PermissionProbe::autoLoginUser(); };
    e.secondsSinceBoot = [] { return secondsSinceBoot(); };
    e.lockShowsWithin = 3;
    // The simulated desktop is a graphical session.
    e.loginSessionText = LoginSession::read();
    e.loginSession = LoginSession::usable(e.loginSessionText, true);
    e.displayGrace = 60;
    // The same folder that refusalOfDataFolder() checks. If the two paths drift apart, the check
    // covers a folder the keys are not in.
    e.identityStore = std::make_shared<KeychainIdentityStore>(
        std::make_shared<FileSecretStore>(dataFolder / FileSecretStore::folderName), "host", false);
    e.machine = [] { return MachineIdentifier::read(); };
    // There is no Secure Enclave on this platform: keys are software keys.
    e.secureEnclave = false;
    e.helloTimeout = 10;
    e.pairingLifetime = 120;
    e.roomKeepAlive = {30, 75};
    e.handoverTimeout = 15;
    e.unlockPause = 0.6;
    e.focusChecks = {0.25, 0.35};
    e.returnCheck = 0.12;
    // These three must be in place before the desktop is chosen and bound: liveDesktop() takes the
    // scheduler, and the bindings use all three from the record.
    e.clock = Clock::live();
    e.scheduler = std::make_shared<QtScheduler>();
    e.settings = std::make_shared<IniSettings>(IniSettings::defaultFile());
    const auto [desktop, x11, input] =
        liveDesktop(std::move(scene), forceX11, e.scheduler, dataFolder);
    // The simulated lock and colour tables outlive a run, as the system's would.
    desktop->keepStateIn(dataFolder / "sim-state.json");
    // What the X server serves itself, in place of the simulated desktop's.
    Desktop real;
    // Without an X server `real` stays empty, and the calls below then yield the simulated
    // desktop's own services. It has to be complete before bindSim(), which takes each service it
    // finds in it.
    if (x11) {
        real.displays = x11;
        real.events = input;
        addX11Windows(real, x11, e.scheduler);
        X11Media::overlay(real);
    }
    bindSim(e, desktop, real);
    // After bindSim(), which binds capture as well; the other way round, the simulated capture
    // would be bound last.
    if (x11)
        bindX11Capture(e, X11Media::withSound(X11Capture::make(x11->name(), x11)));
    if (testHandle)
        SimTestHandle::open(dataFolder / SimTestHandle::socketName, desktop);
    // The session and cover bindings take a full set of services instead of a simulation plus its
    // replacements, so the two are merged once for both.
    auto services = overlaid(desktop->services(), real);
    if (x11)
        bindX11Session(e, services, x11);
    // Follows the other desktop bindings, because the covers use the lock test and app activation
    // that those put into the record.
    bindCovers(e, services);
    LiveCodecs::bind(e, LiveCodecs::checkSetting(e.settings->text("hevcCheck")));
    // The command line beats the stored setting, and 0 stands when neither gives a port. The test
    // is for presence, not value: a chosen 0 still wins over a stored 5000.
    const std::uint16_t port =
        listenPort ? *listenPort : FixedPorts::listenPort(*e.settings).value_or(0);
    // The scheduler and port are copied in, so the closure works for as long as the record does. A
    // listener that does not advertise gets no advertiser and does not cause one to be made.
    e.makeListener = [scheduler = e.scheduler, port](bool advertises) {
        if (!advertises)
            return std::make_shared<TcpHostListener>(nullptr, scheduler, port);
        // One advert for the whole run, made with the first listener: the Avahi client lives
        // on the main loop, which exists by then.
        static const auto advertiser = std::make_shared<AvahiAdvertiser>();
        return std::make_shared<TcpHostListener>(advertiser, scheduler, port);
    };
    e.macKind = [] { return MachineModel::thisMacKind(); };
    // This platform asks no permission to post input; the desktop answers for recording.
    e.accessibilityGranted = [] { return true; };
    e.observeSleep = [](std::function<void(bool)> handler) {
        // std::function needs a callable that can be copied, which a captured unique_ptr would
        // prevent, hence the shared holder around it. Calling the returned function ends the
        // watch, a second call does nothing, and dropping its last copy ends the watch as well.
        auto watch = std::make_shared<std::unique_ptr<SleepWatch>>(
            std::make_unique<SleepWatch>(std::move(handler)));
        return std::function<void()>([watch] { watch->reset(); });
    };
    // Whatever thread the owner's answer comes on, the engine hears it on the main thread.
    e.confirmOwner = [scheduler = e.scheduler](std::function<void(bool)> completion) {
        // The shared scheduler is captured too, so it is still there when the owner takes a long
        // time to answer.
        OwnerConfirmation::confirm([scheduler, completion](bool confirmed) {
            scheduler->post([completion, confirmed] { completion(confirmed); });
        });
    };
    e.computerName = [] { return ComputerName::read(); };
    e.rendezvousConnection = [](const std::string& base, const std::string& path,
                                const std::string& mac) -> std::shared_ptr<SignalingConnection> {
        return orvanta::rendezvousConnection(base, path, mac);
    };
    e.observePath = [](std::function<void(bool)> handler) {
        // Held as in observeSleep above, with the same ways of ending.
        auto watch = std::make_shared<std::unique_ptr<PathWatch>>(
            std::make_unique<PathWatch>(std::move(handler)));
        return std::function<void()>([watch] { watch->reset(); });
    };
    // Left empty while building and set last, so the published record always carries the
    // build's address when it has one.
    e.rendezvousURL = Rendezvous::baseURL();
    return e;
}

} // namespace

// XDG_DATA_HOME counts only as an absolute path, as the XDG rules ask. "/data" gives
// "/data/Orvanta Host"; a relative "data" is passed over, and the folder under HOME is taken.
HostEnvironment::Path HostEnvironment::defaultDataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/')
        return Path(data) / folderName;
    const char* home = std::getenv("HOME");
    return Path(home != nullptr ? home : "") / ".local" / "share" / folderName;
}

// Like the other use…() calls, this must come before the first live(). False means that the record
// is already built and the choice was not taken; before that, a later call replaces an earlier
// one.
bool HostEnvironment::useDataFolder(const Path& folder) {
    auto& live = liveChoices();
    std::lock_guard lock(live.mutex);
    if (live.built)
        return false;
    live.chosen = folder;
    return true;
}

bool HostEnvironment::useSimScene(SimScene scene, std::string origin) {
    auto& live = liveChoices();
    std::lock_guard lock(live.mutex);
    if (live.built)
        return false;
    live.scene.emplace(std::move(scene), std::move(origin));
    return true;
}

// Dropping the scene is what lets DISPLAY be tried. Between this and useSimScene() the later call
// wins, since a scene set afterwards is again looked at first.
bool HostEnvironment::useX11Desktop() {
    auto& live = liveChoices();
    std::lock_guard lock(live.mutex);
    if (live.built)
        return false;
    live.scene.reset();
    live.x11 = true;
    return true;
}

// Recorded here without any check of the number.
bool HostEnvironment::useListenPort(std::uint16_t port) {
    auto& live = liveChoices();
    std::lock_guard lock(live.mutex);
    if (live.built)
        return false;
    live.listenPort = port;
    return true;
}

bool HostEnvironment::useTestHandle() {
    auto& live = liveChoices();
    std::lock_guard lock(live.mutex);
    if (live.built)
        return false;
    live.testHandle = true;
    return true;
}

// The first call builds the record, and other threads that call meanwhile wait for it. From then
// on the same object is returned, so references to it stay valid for the rest of the run.
const HostEnvironment& HostEnvironment::live() {
    static const HostEnvironment environment = [] {
        auto& live = liveChoices();
        std::lock_guard lock(live.mutex);
        // Set while the lock is held, so no choice can slip in between reading the choices and
        // closing them. It also makes it harmless that the scene is moved out below.
        live.built = true;
        return buildLive(live.chosen.value_or(defaultDataFolder()), std::move(live.scene), live.x11,
                         live.testHandle, live.listenPort);
    }();
    return environment;
}

namespace {

// Puts the subject before a problem text that reads as the rest of the sentence. refusalLine()
// later adds "host: " in front and " — not starting" behind.
PrivateFolder::Problem refusal(const std::string& what, const HostEnvironment::Path& which,
                               PrivateFolder::Problem problem) {
    problem.text = "the " + what + " " + which.string() + " " + problem.text;
    return problem;
}

// Answers nothing when the folder may be used. The folder itself comes first, and its entries are
// looked at only once it has passed.
std::optional<PrivateFolder::Problem> ownFolderRefusal(const std::string& what,
                                                       const HostEnvironment::Path& folder,
                                                       bool mayBeMissing,
                                                       PrivateFolder::Links links) {
    if (auto problem = PrivateFolder::secure(folder)) {
        // The prefix must be tested on the text as PrivateFolder gives it; after refusal() the
        // text starts with "the " and would no longer match. Other problems are refused even for a
        // folder that may be missing.
        if (mayBeMissing && problem->text.starts_with(PrivateFolder::cannotBeMade))
            return std::nullopt;
        return refusal(what, folder, std::move(*problem));
    }
    if (auto problem = PrivateFolder::checkEntries(folder, links))
        return refusal(what, folder, std::move(*problem));
    return std::nullopt;
}

} // namespace

std::optional<PrivateFolder::Problem> HostEnvironment::refusalOfOwnFolder(const std::string& what,
                                                                          const Path& folder,
                                                                          bool mayBeMissing) {
    return ownFolderRefusal(what, folder, mayBeMissing, PrivateFolder::Links::ownFollowed);
}

// Checks from the outside in: the secrets folder is not looked at until the data folder holding it
// has passed. Only the secrets folder has its entries checked here, and it may not be missing, so
// failing to make it is a refusal too.
std::optional<PrivateFolder::Problem> HostEnvironment::refusalOfDataFolder(const Path& folder) {
    if (auto problem = PrivateFolder::secure(folder))
        return refusal("data folder", folder, std::move(*problem));
    // The key and the device list are read without following links.
    return ownFolderRefusal("secrets folder", folder / FileSecretStore::folderName, false,
                            PrivateFolder::Links::refused);
}

std::string HostEnvironment::refusalLine(const PrivateFolder::Problem& refusal) {
    return "host: " + refusal.text + " — not starting";
}

// Only sets paths and touches no file. The key store and the simulated desktop's state file are
// not among them; buildLive() places those in the same folder itself.
void HostEnvironment::placeFilesIn(const Path& folder) {
    historyFile = folder / "session-history.json";
    lockOwedFile = folder / "lock-owed";
    loginLockFile = folder / "login-locked";
    windowsOwedFile = folder / "windows-owed.json";
    hostStateFile = folder / "host-state";
    deviceListFile = folder / "devices.json";
}

} // namespace orvanta
