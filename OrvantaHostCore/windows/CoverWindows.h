#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/windows/MoveCoalescer.h"
#include "OrvantaHostCore/windows/WindowHomes.h"
#include "OrvantaHostCore/windows/WindowMoves.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvanta {

namespace PermissionProbe {
class SpaceQueries;
}

// What the window half of the covers reads and asks of the covers: the device's display, the
// record of homes, the windows kept in the Dock, the darkening of a monitor around a move, the
// lane on which window moves run one at a time, the put-back countdown, and the apps. The covers
// bind it; tests script it. Main thread.
struct CoverLink {
    // 0 while not covering.
    std::function<DisplayID()> virtualDisplay = [] { return DisplayID{0}; };
    // Covering is being taken down.
    std::function<bool()> ending = [] { return false; };
    std::function<std::shared_ptr<WindowHomes>()> homes = [] {
        return std::shared_ptr<WindowHomes>();
    };
    // A picked window is being brought: apps coming forward are left where they are.
    std::function<bool()> bringing = [] { return false; };
    std::function<bool()> isLocked = [] { return false; };
    std::function<bool(WindowNumber)> keptMinimized = [](WindowNumber) { return false; };
    std::function<void(WindowNumber)> keepMinimized = [](WindowNumber) {};
    // Runs the work with the monitor darkened when it is covered; the work's answer.
    std::function<QCoro::Task<bool>(DisplayID, std::function<QCoro::Task<bool>()>)> dimmed =
        [](DisplayID, std::function<QCoro::Task<bool>()> work) -> QCoro::Task<bool> {
        co_return co_await work();
    };
    // Queues the work behind the window moves before it; its answer once it ran.
    std::function<QCoro::Task<bool>(std::function<QCoro::Task<bool>()>)> inLane =
        [](std::function<QCoro::Task<bool>()> work) -> QCoro::Task<bool> {
        co_return co_await work();
    };
    // The put-back countdown, while one shows: a window's move begins, and ends landed or not.
    std::function<void()> moveStarted = [] {};
    std::function<void(bool landed)> moveEnded = [](bool) {};
    // Remembers the front app before the put-back activates others, unless one is remembered.
    std::function<void()> noteFrontBeforePutBack = [] {};
    // The Mac's own monitors: the online displays but the device's.
    std::function<std::vector<DisplayID>()> physicalDisplays = [] {
        return std::vector<DisplayID>{};
    };
    std::function<void(Pid)> activateApp = [](Pid) {};
    std::function<std::optional<Pid>()> frontApp = [] { return std::optional<Pid>(); };

    // The one bring task of the covers: whether one runs, keeping the one that starts (with the
    // way to stop it), and letting it go when it ends (only while it is still the one kept).
    std::function<bool()> bringRunning = [] { return false; };
    std::function<void(std::shared_ptr<QCoro::Task<bool>>, std::function<void()> cancel)>
        startBring = [](std::shared_ptr<QCoro::Task<bool>>, std::function<void()>) {};
    std::function<void(const QCoro::Task<bool>*)> endBring = [](const QCoro::Task<bool>*) {};
    std::function<void(bool)> setBringing = [](bool) {};
    // Until no window move is queued or running.
    std::function<QCoro::Task<void>()> laneIdle = []() -> QCoro::Task<void> { co_return; };
};

// The window half of the covers: carrying windows to the device's display while the covers are
// up (the apps watched for windows that open, come forward or are dragged onto a covered
// monitor), full-screen windows moved through leaving and re-entering full screen, and moving
// one window home. Main thread; one per process beside the covers, shared by the closures that
// reach it, which hold it weakly.
class CoverWindows : public std::enable_shared_from_this<CoverWindows> {
public:
    // Windows cascade down and right in steps of this many points, eight deep.
    static constexpr double cascadeStep = 24;
    static constexpr int cascadeDepth = 8;
    // A window dragged back onto a monitor this many times stays there.
    static constexpr std::int64_t movesBeforeStaying = 6;
    // Notices about one window within this are one look.
    static constexpr double lookInterval = 0.25;
    // Moving a window to its frame: one write is checked this long, and made twice at most.
    static constexpr double arrivalWait = 1.0;
    // A press of a Window-menu item: the app has this long to come to the front, the window
    // this long to come forward, and a wrong window this long to give way.
    static constexpr double activationWait = 1.5;
    static constexpr double pressWait = 4.0;
    static constexpr double wrongWindowWait = 0.5;
    // The first number handed out to a window without a window-server number; later ones count
    // down from it.
    static constexpr WindowNumber firstUnnumbered = 0xFFFFFFFF;

    // How one attempt to put a window home ended.
    enum class HomeOutcome { landed, left, owed };

    // What pressing one Window-menu item brought.
    struct PressOutcome {
        enum class Kind { pressFailed, otherWindow, notThere, minimized, timedOut, came };
        Kind kind = Kind::timedOut;
        AXElement window;
        WindowNumber number = 0;
        // The words of the failure line; empty for `came`.
        std::string text() const;
    };

    static std::shared_ptr<CoverWindows> make(std::shared_ptr<WindowMoves> moves, CoverLink link,
                                              Pid self);
    // The process's window half, once the live environment made it; null before.
    static std::shared_ptr<CoverWindows> shared();
    static void setShared(std::shared_ptr<CoverWindows> windows);
    // Binds the environment's window closures to this window half (held strongly: it lives as
    // long as the process): whether a window exists and where, its app, the list for the
    // device, and moving a window home on the lane.
    void bind(HostEnvironment& environment);

    // --- Carrying windows to the device's display

    // Takes one window to the device's display, cascaded below the ones before, its home noted.
    // With `wait` a full-screen window's move is awaited, else only queued. Whether it was
    // taken (a queued move counts).
    QCoro::Task<bool> take(AXElement window, std::string reason, bool wait);
    // Notes the window the user works in now as the one in use.
    QCoro::Task<void> noteWindowInUse(std::shared_ptr<WindowHomes> homes);
    // From the first cover until gathering stops: the apps' new, returning, moved and resized
    // windows, and apps that launch or come forward.
    void startObserving();
    void stopObserving();
    void watchWindow(AXElement window);

    // A full-screen window carried to the device's display, its monitor darkened meanwhile.
    QCoro::Task<bool> moveToDevice(AXElement window, std::string reason, Rect from, Rect target);
    // Leaves full screen, writes the frame (twice at most), re-enters full screen and checks on
    // which display it came to rest, with a second round when it landed elsewhere.
    QCoro::Task<bool> moveFullScreen(AXElement window, std::string label, bool needsDevice,
                                     Rect target);

    // --- Home again

    // One window home, run on the lane; false while it is still owed.
    QCoro::Task<bool> putHome(WindowHome home);
    QCoro::Task<HomeOutcome> putHomeStep(WindowHome home);

    // --- Window-menu presses

    QCoro::Task<PressOutcome> pressAndWait(AXElement item, Pid app, std::set<WindowNumber> wanted,
                                           std::optional<std::set<DisplayID>> targets,
                                           CancelToken token = {});
    // Presses the window's Window-menu items until it comes forward on the device's display
    // (`onDevice`) or on a Mac monitor; a line says what was tried when it didn't.
    QCoro::Task<bool> bringByMenu(WindowNumber window, bool onDevice, WindowAX::ServerWindow facts,
                                  RunningApp app, DisplayID device, CancelToken token);

    // --- Bringing chosen windows over, one bring task at a time

    // The window the device picked, brought in front on its display; false at once while not
    // covering or while another bring runs.
    QCoro::Task<bool> show(WindowNumber window);
    // Start the bring task, or call `busy(false)` at once when none may start. `busy` hears
    // true as windows start coming and false once the moves they caused are done.
    void startBringInUse(bool noteFront, std::function<void(bool)> busy);
    void startRegather(std::vector<WindowNumber> windows, std::function<void(bool)> busy);
    // One window onto the device's display and in front there, with a line saying how.
    QCoro::Task<bool> bringWindow(WindowNumber window, CancelToken token);
    // One Space key press (Control with an arrow) with the pointer on the display; false when
    // the system's shortcut for that direction is off or the device's display is gone.
    bool pressSpace(DisplayID display, std::int64_t step);

    // The elements of windows carried in this run, by number.
    std::map<WindowNumber, AXElement> elements;
    // The next number for a window that has none.
    WindowNumber unnumbered = firstUnnumbered;
    // Full-screen windows whose move to the device is queued or running.
    std::vector<AXElement> switching;

    const std::shared_ptr<WindowMoves>& moves() const { return moves_; }
    CoverLink& link() { return link_; }

private:
    CoverWindows(std::shared_ptr<WindowMoves> moves, CoverLink link, Pid self);

    struct Reach {
        enum class Kind { window, gone, notYet };
        Kind kind = Kind::gone;
        AXElement window;
    };
    QCoro::Task<Reach> reach(WindowHome home);
    // Presses the items in turn until the window comes forward on a Mac monitor, `came` then
    // holding its element.
    QCoro::Task<bool> pressUntilCame(std::vector<AXElement> items, Pid pid, WindowNumber number,
                                     std::shared_ptr<AXElement> came);
    QCoro::Task<bool> moveInLane(Rect frame, DisplayID homeDisplay,
                                 std::shared_ptr<WindowHomes> homes, WindowNumber number,
                                 AXElement window, Rect target, std::string reason);
    WindowNumber numberFor(AXElement window, const std::string& app);
    void observeApp(Pid pid);
    QCoro::Task<bool> bringInUse(bool noteFront, std::function<void(bool)> busy, CancelToken token,
                                 std::shared_ptr<const QCoro::Task<bool>*> run);
    QCoro::Task<bool> regather(std::vector<WindowNumber> windows, std::function<void(bool)> busy,
                               CancelToken token, std::shared_ptr<const QCoro::Task<bool>*> run);
    // Keeps the task as the covers' bring task unless it already ended.
    void keepBring(const std::shared_ptr<QCoro::Task<bool>>& task,
                   const std::shared_ptr<const QCoro::Task<bool>*>& slot, CancelToken token);
    // The window's accessibility element, looked for among its app's windows.
    QCoro::Task<std::optional<AXElement>> elementOf(WindowNumber window);
    bool stopped(const CancelToken& token) const;
    void windowNoticed(AXElement window);
    void appLaunched(Pid pid);
    void appActivated(Pid pid);
    bool inSwitching(AXElement window) const;

    std::shared_ptr<WindowMoves> moves_;
    CoverLink link_;
    Pid self_;
    MoveCoalescer<AXElement> looks_{lookInterval};
    std::map<Pid, std::function<void()>> observers_;
    // The order of the Spaces, as far as the desktop tells it; none without Spaces.
    std::shared_ptr<const PermissionProbe::SpaceQueries> spaces_;
    // The device's input paths, for the Space keys.
    std::function<void(const std::string&, double, double, Rect, int)> pointer_;
    std::function<void(std::int64_t, bool)> physicalKey_;
    std::set<AXElement> watched_;
    // The windows whose take runs.
    std::set<AXElement> taking_;
    // Ends a window's take when the take's coroutine ends, on whichever return.
    struct TakeDone {
        std::set<AXElement>& taking;
        AXElement window;
        ~TakeDone() { taking.erase(window); }
    };
    std::optional<std::function<void()>> appNotes_;
};

} // namespace orvanta
