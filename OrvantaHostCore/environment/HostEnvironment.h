#pragma once

#include "OrvantaHostCore/environment/InputTypes.h"
#include "OrvantaHostCore/environment/RunningApps.h"
#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaHostCore/windows/WindowHomes.h"
#include "OrvantaKit/lock/LockScreenSearch.h"
#include "OrvantaKit/support/Geometry.h"
#include "OrvantaKit/support/PrivateFolder.h"
#include "OrvantaKit/support/SecretText.h"
#include "OrvantaKit/windows/WindowList.h"
#include "OrvantaKit/wire/MacKind.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

class HostPeer;
class HostClipboard;
class ScreenCapture;
class IdentityStore;
class HEVCEncoder;
class HostListener;
class SignalingConnection;
struct SimScene;

// The one seam between the host engine and the operating system: settings (durations in seconds,
// flags), file locations and closures. The engine reaches displays, covers, window moves,
// capture, input events, the lock screen, permissions, the clock, running apps and the video
// encoder only through a field of this record. A copyable value: copies share the closures.
// The server takes a copy at construction.
//
// Every closure starts out inert (it does nothing and answers "no", "none" or nothing), so a
// record whose subsystems are not all bound never crashes; the live record binds what this
// build has. Closures marked main thread must be called there; asynchronous ones are QCoro tasks
// that finish on the main thread.
struct HostEnvironment {
    using Path = std::filesystem::path;
    template <class T> using Task = QCoro::Task<T>;

    // Displays, covers, window moves and capture.
    struct Screens {
        // Creates the virtual display in the device's shape (points) and waits at most 3 s for a
        // display mode; none when creating it failed.
        std::function<Task<std::optional<DisplayID>>(Size points)> createVirtual =
            [](Size) -> Task<std::optional<DisplayID>> { co_return std::nullopt; };
        std::function<void()> destroyVirtual = [] {};
        // Re-modes the virtual display in place; false tells the caller to rebuild it.
        std::function<Task<bool>(DisplayID, Size points)> resizeVirtual =
            [](DisplayID, Size) -> Task<bool> { co_return false; };
        std::function<bool(DisplayID)> isOnline = [](DisplayID) { return false; };
        std::function<bool()> ownDisplayOnline = [] { return false; };
        std::function<bool(DisplayID)> isMirrored = [](DisplayID) { return false; };
        std::function<void()> freshIdentity = [] {};
        std::function<Rect(DisplayID)> bounds = [](DisplayID) { return Rect{}; };
        std::function<std::optional<std::uint64_t>(DisplayID)> showingSpace =
            [](DisplayID) -> std::optional<std::uint64_t> { return std::nullopt; };
        std::function<DisplayID()> mainDisplay = [] { return DisplayID{0}; };
        // Main thread: starts or updates covering the Mac's monitors while the virtual display
        // is in use.
        std::function<Task<void>(DisplayID, std::string message, std::shared_ptr<WindowHomes>,
                                 std::function<void()> disconnect)>
            cover = [](DisplayID, std::string, std::shared_ptr<WindowHomes>,
                       std::function<void()>) -> Task<void> { co_return; };
        // Main thread: the one bring task, for windows that had come over before and for the
        // window in use (noted first with `noteFront`). `busy` hears true as windows start
        // coming and false once their moves are done; false alone when none may start.
        std::function<void(std::vector<WindowNumber> windows, std::function<void(bool)> busy)>
            regather =
                [](std::vector<WindowNumber>, std::function<void(bool)> busy) { busy(false); };
        std::function<void(bool noteFront, std::function<void(bool)> busy)> bringInUse =
            [](bool, std::function<void(bool)> busy) { busy(false); };
        std::function<Task<std::vector<WindowList::Entry>>()> windowList =
            []() -> Task<std::vector<WindowList::Entry>> { co_return {}; };
        std::function<Task<bool>(WindowNumber)> show = [](WindowNumber) -> Task<bool> {
            co_return false;
        };
        std::function<std::optional<std::string>(WindowNumber)> windowApp =
            [](WindowNumber) -> std::optional<std::string> { return std::nullopt; };
        // Main thread: runs the body with the monitor darkened when it can be; the body's
        // result.
        std::function<Task<bool>(DisplayID, std::function<Task<bool>()> body)> dimmed =
            [](DisplayID, std::function<Task<bool>()> body) -> Task<bool> {
            co_return co_await body();
        };
        std::function<void()> undim = [] {};
        std::function<Task<void>()> stopGathering = []() -> Task<void> { co_return; };
        std::function<Task<bool>(WindowHome)> moveHome = [](WindowHome) -> Task<bool> {
            co_return false;
        };
        // Until the monitor is online, awake and settled; false when the limit passed.
        std::function<Task<bool>(DisplayID, double limit)> waitForMonitor =
            [](DisplayID, double) -> Task<bool> { co_return false; };
        std::function<bool(DisplayID)> isAsleep = [](DisplayID) { return false; };
        std::function<bool(DisplayID)> monitorOnline = [](DisplayID) { return false; };
        std::function<bool(WindowNumber)> windowExists = [](WindowNumber) { return false; };
        // None when the window is gone; 0 when its centre lies on no display.
        std::function<std::optional<DisplayID>(WindowNumber)> windowDisplay =
            [](WindowNumber) -> std::optional<DisplayID> { return std::nullopt; };
        std::function<Task<void>(bool forLock)> uncover = [](bool) -> Task<void> { co_return; };
        std::function<void(std::function<void()> lockAction)> holdForLock =
            [](std::function<void()>) {};
        std::function<void(int windows)> showPutBack = [](int) {};
        std::function<void()> liftPutBack = [] {};
        std::function<void()> putBackSkipped = [] {};
        // Makes, unstarted, the capture of that display into the peer's video source.
        std::function<std::shared_ptr<ScreenCapture>(HostPeer&, DisplayID)> capture =
            [](HostPeer&, DisplayID) { return std::shared_ptr<ScreenCapture>(); };
        // Whether one of the online displays is the machine's own panel, such as a laptop's.
        std::function<bool()> builtInDisplayOnline = [] { return false; };
    };

    // Posting pointer, key and scroll events; cursor facts. Main thread.
    struct Input {
        // Kind "down", "up", "rightdown", "rightup", anything else a move; x and y are
        // fractions of the rectangle; a non-zero push is the event's vertical mouse delta.
        std::function<void(const std::string& kind, double x, double y, Rect rect, int push)>
            pointer = [](const std::string&, double, double, Rect, int) {};
        std::function<void(std::int64_t usage, bool down)> physicalKey = [](std::int64_t, bool) {};
        std::function<void(const std::optional<std::string>& text,
                           const std::optional<std::string>& key,
                           const std::vector<std::string>& modifiers)>
            key = [](const std::optional<std::string>&, const std::optional<std::string>&,
                     const std::vector<std::string>&) {};
        std::function<void(ScrollEvent)> trackpadScroll = [](ScrollEvent) {};
        std::function<std::optional<CursorShape>()> cursorShape =
            []() -> std::optional<CursorShape> { return std::nullopt; };
        std::function<std::optional<Point>()> pointerLocation = []() -> std::optional<Point> {
            return std::nullopt;
        };
        std::function<std::string()> spaceKeysSetting = [] {
            return std::string("79 default, 81 default");
        };
        std::function<void()> releaseAll = [] {};
        std::function<void()> releaseButtons = [] {};
        // Lets go of the keys and modifiers held, leaving the mouse buttons.
        std::function<void()> releaseKeys = [] {};
        // Drops the input posted that has not reached the desktop yet: its session ended.
        // `settled` runs on the main thread once none of the input posted before can reach an
        // app any more (what the desktop handed on is done with, or was waited for as long as
        // the desktop waits for an app); at once where nothing was handed on.
        std::function<void(std::function<void()> settled)> dropQueued =
            [](const std::function<void()>& settled) { settled(); };
    };

    // Reading and driving the lock screen. Main thread.
    // How typing into the keyboard's holder ended.
    enum class GrabbedTyping {
        typed,
        // Nothing holds the keyboard: no lock screen would take the text, so none was typed.
        nothingHoldsKeyboard,
        // The keyboard map cannot type the text; none was typed.
        untypable,
        // No display to type into.
        noDisplay,
    };
    struct LockScreen {
        std::function<bool()> isLocked = [] { return false; };
        std::function<bool()> passwordFieldReady = [] { return false; };
        std::function<void()> wake = [] {};
        std::function<LockScreenSearch::Tree()> tree = [] { return LockScreenSearch::Tree{}; };
        std::function<LockScreenSearch::UnderPoint(Point)> elementAt = [](Point) {
            return LockScreenSearch::UnderPoint{};
        };
        std::function<void(Point)> click = [](Point) {};
        std::function<void()> leftArrow = [] {};
        // Types into the lock screen's own password field and presses Return; false, typing
        // nothing, without a lock screen to type into. The text reaches nothing else.
        std::function<bool(const SecretText& text)> type = [](const SecretText&) { return false; };
        // Where the locker holds the keyboard rather than showing a field to search for (X11):
        // wakes the lock screen and types the text and Return into the keyboard's holder, off the
        // main thread, the whole text or none of it, only where a screen locker holds the keyboard.
        // Empty where the lock screen is searched for its password field.
        std::function<Task<GrabbedTyping>(std::shared_ptr<const SecretText> text)> typeIntoGrab;
        // Whether a device's unlock can type into this desktop's lock screen; the windows and the
        // covers promise unlocking from the device only where it can.
        std::function<bool()> unlockOffered = [] { return true; };
        // Asks for the lock; false when nothing could be asked, so that no lock will come.
        std::function<bool()> lock = [] { return true; };
        std::function<void(bool)> keepDisplayAwake = [](bool) {};
        // Whether anything can lock this session now; where nothing can, the windows say so
        // rather than promise a lock.
        std::function<bool()> canLock = [] { return true; };
    };

    struct KeepAlive {
        double ping = 30;
        double silence = 75;
    };
    struct FocusChecks {
        double first = 0.25;
        double again = 0.35;
    };

    // 1
    std::function<bool()> screenRecordingGranted = [] { return false; };
    // 2
    std::function<bool()> accessibilityGranted = [] { return false; };
    // 3: opening one rendezvous dial-back.
    double dialBackTimeout = 15;
    // 4: a session silent for longer ends as lost; checked every sessionStaleAfter / 2.4.
    double sessionStaleAfter = 12;
    // 5: false: the listener opens without an advert, and no sleep observer (sleep only withdraws
    // the advert). The screen lock is followed either way.
    bool advertises = true;
    // 6: its folder is the host's data folder, holding the other files below.
    Path historyFile;
    // 7
    Path lockOwedFile;
    // 8
    Path loginLockFile;
    // 9: none when automatic login is off.
    std::function<std::optional<std::string>()> autoLoginUser = []() -> std::optional<std::string> {
        return std::nullopt;
    };
    // 10: infinity when the boot time cannot be read.
    std::function<double()> secondsSinceBoot = [] {
        return std::numeric_limits<double>::infinity();
    };
    // 11
    Path windowsOwedFile;
    // 12: the boot session and the audit session; none without graphic access.
    std::optional<std::string> loginSession;
    // The same text even where a part is unknown ("?"): what the lock-owed marker holds.
    std::string loginSessionText = "? ?";
    // 13
    Path hostStateFile;
    // 14
    double lockShowsWithin = 3;
    // 15
    double displayGrace = 60;
    // 16
    std::shared_ptr<IdentityStore> identityStore;
    // 17: this machine's stable identifier; none when unreadable.
    std::function<std::optional<std::string>()> machine = []() -> std::optional<std::string> {
        return std::nullopt;
    };
    // 18
    Path deviceListFile;
    // 19
    bool secureEnclave = false;
    // 20
    double helloTimeout = 10;
    // 21
    double pairingLifetime = 120;
    // 22: calls the completion once, on the main thread, true only when the owner
    // authenticated.
    std::function<void(std::function<void(bool)> completion)> confirmOwner =
        [](std::function<void(bool)> completion) { completion(false); };
    // 23: none: reachable on the same network only.
    std::optional<std::string> rendezvousURL;
    // 24
    KeepAlive roomKeepAlive;
    // 25
    Screens screens;
    // 26
    Input input;
    // 27
    LockScreen lockScreen;
    // 28: called once by the server's constructor.
    std::function<std::shared_ptr<HostClipboard>()> makeClipboard = [] {
        return std::shared_ptr<HostClipboard>();
    };
    // 29
    std::function<std::vector<RunningApps::Entry>()> listApps = [] {
        return std::vector<RunningApps::Entry>{};
    };
    // 30
    std::function<void(Pid)> activateApp = [](Pid) {};
    // 31
    std::function<std::optional<Pid>()> frontApp = []() -> std::optional<Pid> {
        return std::nullopt;
    };
    // 32
    std::function<bool(Pid)> appHasWindows = [](Pid) { return false; };
    // 33
    double handoverTimeout = 15;
    // 34
    double unlockPause = 0.6;
    // 35
    std::function<std::optional<FocusFacts>(Point)> focusFacts =
        [](Point) -> std::optional<FocusFacts> { return std::nullopt; };
    // 36
    FocusChecks focusChecks;
    // 37
    std::function<void()> restoreFocus = [] {};
    // 38
    std::function<std::optional<std::int64_t>()> characterCount =
        []() -> std::optional<std::int64_t> { return std::nullopt; };
    // 39
    double returnCheck = 0.12;
    // 40: none while the check has not answered.
    std::function<std::optional<bool>()> hevcEncodes = []() -> std::optional<bool> {
        return std::nullopt;
    };
    // 41: the idle test may be called from any thread.
    std::function<void(std::function<bool()> idleTest)> startHEVCCheck = [](std::function<bool()>) {
    };
    // 42
    bool isAppleSilicon = false;
    // 43: any thread.
    std::function<std::shared_ptr<HEVCEncoder>()> makeHEVCEncoder = [] {
        return std::shared_ptr<HEVCEncoder>();
    };

    // The local network's side of the system: the listener, with an advert when `advertises`
    // (none listens nowhere), this machine's kind for the advert, and sleep and wake.
    std::function<std::shared_ptr<HostListener>(bool advertises)> makeListener = [](bool) {
        return std::shared_ptr<HostListener>();
    };
    std::function<std::optional<MacKind>()> macKind = [] { return std::optional<MacKind>(); };
    // Main thread: calls the handler on the main thread with true before the machine sleeps and
    // false once it woke; the answer stops the observing.
    std::function<std::function<void()>(std::function<void(bool goingToSleep)>)> observeSleep =
        [](std::function<void(bool)>) { return std::function<void()>([] {}); };
    // Main thread: calls the handler on the main thread with true when the screen locked and
    // false when it unlocked, as the system announces it (possibly late); the answer stops the
    // observing.
    std::function<std::function<void()>(std::function<void(bool locked)>)> observeScreenLock =
        [](std::function<void(bool)>) { return std::function<void()>([] {}); };

    // Pairing and the internet's side of the system. The machine's name as its owner sees it;
    // none when it names itself nowhere.
    std::function<std::optional<std::string>()> computerName = [] {
        return std::optional<std::string>();
    };
    // Main thread: makes, unstarted, a WebSocket to the rendezvous service at `base` with this
    // path and "mac" query item; none when no address can be formed.
    std::function<std::shared_ptr<SignalingConnection>(
        const std::string& base, const std::string& path, const std::string& mac)>
        rendezvousConnection = [](const std::string&, const std::string&, const std::string&) {
            return std::shared_ptr<SignalingConnection>();
        };
    // Main thread: calls the handler on the main thread with false when the network path went
    // away and true once it is back; the answer stops the observing. Silent where the system
    // does not say.
    std::function<std::function<void()>(std::function<void(bool viable)>)> observePath =
        [](std::function<void(bool)>) { return std::function<void()>([] {}); };

    // Time, injected so that tests run on virtual time.
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Scheduler> scheduler;
    // The user's settings of the host: "settings.ini" in the live record, memory elsewhere.
    std::shared_ptr<Settings> settings = std::make_shared<MemorySettings>();

    // The host's data folder: ${XDG_DATA_HOME:-~/.local/share}/Orvanta Host.
    static Path defaultDataFolder();

    // The process's live record, built on first use: after the Qt application exists, and in the
    // program only once this copy holds its data folder's lock. Building it starts the desktop's
    // back end, which on X11 takes back what an earlier run left on the X server; whatever else
    // starts by changing what other processes share belongs in the building too, never before
    // it. Main thread.
    static const HostEnvironment& live();
    // Puts the live record's data folder (its files and the identity key's store) elsewhere, for
    // trying the host out; only before the live record is first used. Answers whether it took.
    static bool useDataFolder(const Path& folder);
    // Binds the live record to a simulated desktop made from the scene, whatever display server
    // runs; `origin` says where the scene came from, for the log. Only before the live record is
    // first used; answers whether it took.
    static bool useSimScene(SimScene scene, std::string origin);
    // Binds the live record to the X server that DISPLAY names even where it would not look for
    // one; when none answers there the desktop is still the simulated one. Same terms as above.
    static bool useX11Desktop();
    // Opens the simulated desktop to tests in other processes (`SimTestHandle`) at the socket
    // "sim-handle" in the data folder. Same terms as above.
    static bool useTestHandle();
    // Listens for devices on `port` rather than on the port the settings fix ("listenPort") or
    // the system chooses. Same terms as above.
    static bool useListenPort(std::uint16_t port);

    // The data folder (the folder of `historyFile`).
    Path dataFolder() const { return historyFile.parent_path(); }
    // Why the host must not run on the data folder `folder`, in words that follow "the data
    // folder" and what to change: it, or the secret store's folder in it, is not a folder of
    // this user closed to others, or the store holds an item that is not this user's own file.
    // None when both are sound (made 0700 when missing).
    static std::optional<PrivateFolder::Problem> refusalOfDataFolder(const Path& folder);
    // The same for a folder of the host's that holds only its own files, such as the log or the
    // settings folder, called `what` in the words: it must be a folder of this user closed to
    // others, and everything in it a regular file of this user or this user's link to one (a
    // link of another user's where the log or the settings should be would lead the host's
    // writes, or another user's values, elsewhere). With `mayBeMissing`, a folder that is not
    // there and cannot be made is no refusal: the host runs without it.
    static std::optional<PrivateFolder::Problem>
    refusalOfOwnFolder(const std::string& what, const Path& folder, bool mayBeMissing = false);
    // The one line that says the host does not start for that refusal.
    static std::string refusalLine(const PrivateFolder::Problem& refusal);
    // Points every file location into `folder`, by the files' fixed names.
    void placeFilesIn(const Path& folder);
};

} // namespace orvanta
