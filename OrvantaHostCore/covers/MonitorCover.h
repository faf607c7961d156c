#pragma once

#include "OrvantaHostCore/covers/CoverDimmer.h"
#include "OrvantaHostCore/covers/CoverPanels.h"
#include "OrvantaHostCore/covers/CoverSettings.h"
#include "OrvantaHostCore/covers/MonitorGamma.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/covers/PutBackCountdown.h"
#include "OrvantaKit/support/Geometry.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvanta {

class WindowHomes;
struct HostEnvironment;

// What the covers need of the system: the Mac's own monitors, the screens panels can be put on,
// the lock, the colour tables, the panels themselves (made by the application) and the window
// half of the covers (watching the apps and the window in use), which the window subsystem binds.
struct CoverSystem {
    // One screen the windowing system can put a window on.
    struct Screen {
        DisplayID number = 0;
        Rect frame;
    };

    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<Clock> clock;
    // The online displays without the host's virtual display, the main display first.
    std::function<std::vector<DisplayID>()> physicalDisplays = [] {
        return std::vector<DisplayID>{};
    };
    // In the windowing system's order.
    std::function<std::vector<Screen>()> screens = [] { return std::vector<Screen>{}; };
    std::function<bool()> isLocked = [] { return false; };
    std::function<void(Pid)> activateApp = [](Pid) {};
    std::function<bool()> reduceMotion = [] { return false; };
    std::shared_ptr<CoverSettings> settings;
    // None: monitors are never darkened.
    std::shared_ptr<MonitorGamma> gamma;
    // Made by the application; without one a monitor counts as covered with nothing to show.
    CoverPanelMaker makePanel;

    // The window half. Reads the window in use and records it in the homes.
    std::function<QCoro::Task<void>(std::shared_ptr<WindowHomes>)> noteWindowInUse =
        [](std::shared_ptr<WindowHomes>) -> QCoro::Task<void> { co_return; };
    // Watch the apps (and the homes' windows) while covering, from the first cover until
    // gathering stops.
    std::function<void(std::shared_ptr<WindowHomes>)> startObserving =
        [](std::shared_ptr<WindowHomes>) {};
    std::function<void()> stopObserving = [] {};
};

// The countdown panels on the Mac's monitors while windows are put back: "Putting your windows
// back…" with a ring that fills as windows land. Refreshed ten times a second. Main thread;
// owned by the covers from the put-back's start to its end.
class PutBackCovers : public std::enable_shared_from_this<PutBackCovers> {
public:
    static constexpr double refreshInterval = 0.1;
    // The panels stay a moment after closing, so a finished ring shows its check mark.
    static constexpr double lingerAfterClose = 0.5;

    static std::shared_ptr<PutBackCovers> make(int windows,
                                               std::shared_ptr<const CoverSystem> system);
    ~PutBackCovers();

    void refresh();
    void close();

    PutBackCountdown countdown;
    std::map<DisplayID, std::unique_ptr<CoverPanelHandle>> covers;

private:
    PutBackCovers(int windows, std::shared_ptr<const CoverSystem> system);

    std::shared_ptr<const CoverSystem> system_;
    Timer timer_;
};

// Keeps a black panel on every one of the Mac's own monitors while a device uses the Mac, with the
// owner's message, a line naming the device and a button that ends the session; holds them in a
// "Locking…" state while the Mac locks; owns the darkening of monitors while windows move and the
// countdown panels while windows go home. One per process (`shared`), reached by the engine only
// through the environment's `Screens` closures. Main thread.
class MonitorCover : public std::enable_shared_from_this<MonitorCover> {
public:
    // One trigger retries this often for monitors that have no screen yet.
    static constexpr int coverRetries = 4;
    static constexpr double retryAfter = 0.5;
    static constexpr double highlightEvery = 6.0;
    static constexpr double dimSettle = 0.25;
    static constexpr double dimCap = 3.0;

    static std::shared_ptr<MonitorCover> make(CoverSystem system);
    // The process's covers, once the live environment made them; null before.
    static std::shared_ptr<MonitorCover> shared();
    static void setShared(std::shared_ptr<MonitorCover> cover);

    // Binds the environment's cover closures to these covers (held weakly).
    void bind(HostEnvironment& environment);
    // The application's panels; covers on show stay as they are.
    void setPanelMaker(CoverPanelMaker maker);
    const std::shared_ptr<CoverSettings>& settings() const { return system_->settings; }

    QCoro::Task<void> cover(DisplayID virtualDisplay, std::string message,
                            std::shared_ptr<WindowHomes> homes, std::function<void()> onDisconnect);
    QCoro::Task<void> uncover(bool afterLock);
    void remakeCovers();
    QCoro::Task<void> stopGathering();
    void holdForLock(std::function<void()> action);
    void showPutBack(int windows);
    void liftPutBack();
    void putBackSkipped();
    QCoro::Task<bool> dimmed(DisplayID display, std::function<QCoro::Task<bool>()> work);
    void undim();
    // Queues a window move behind the others; the returned task gives its result.
    std::shared_ptr<QCoro::Task<bool>> inLane(std::function<QCoro::Task<bool>()> work);
    // A change of the screens: covers for monitors that came, none for those that went.
    void screensChanged();
    bool isCovered(DisplayID display) const;
    // The screens the windowing system can put a window on, as the covers see them.
    std::vector<CoverSystem::Screen> screens() const { return system_->screens(); }
    // Where one of the host's own windows that became key goes while covering: a window on a
    // covered monitor comes onto the device's display, no larger than its visible frame and
    // centred in it. None leaves the window where it is. `visibleFrame` answers for a display.
    std::optional<Rect> ownWindowBecameKey(const Rect& frame, std::optional<DisplayID> screen,
                                           const std::function<std::optional<Rect>(DisplayID)>&
                                               visibleFrame) const;
    const std::shared_ptr<CoverDimmer>& dimmer();

    // A bring of a window the device picked: its task and the way to stop it.
    struct BringRun {
        std::shared_ptr<QCoro::Task<bool>> task;
        std::function<void()> cancel;
    };

    // The state, as the window moves read and write it too.
    DisplayID virtualDisplay = 0; // 0: not covering
    std::map<DisplayID, std::unique_ptr<CoverPanelHandle>> covers;
    std::shared_ptr<WindowHomes> homes;
    std::string message;
    std::string buttonTitle = "Disconnect";
    std::set<WindowNumber> keepMinimized;
    std::function<void()> onDisconnect = [] {};
    std::shared_ptr<QCoro::Task<void>> lane;
    int coverTries = 0;
    std::shared_ptr<QCoro::Task<void>> coverPass;
    std::shared_ptr<PutBackCovers> shields;
    std::optional<Pid> frontBeforePutBack;
    std::optional<BringRun> bringRun;
    bool ending = false;
    bool bringing = false;
    int highlightIndex = 0;

private:
    explicit MonitorCover(CoverSystem system);

    std::shared_ptr<QCoro::Task<void>> startPass();
    void pass();
    std::unique_ptr<CoverPanelHandle> makeCover(Rect frame);
    void nextHighlight();
    void activateFrontBeforePutBack();

    std::shared_ptr<CoverSystem> system_;
    std::shared_ptr<CoverDimmer> dimmer_;
    Timer highlightTimer_;
    CoverSettings::Observation settingsChanged_;
};

} // namespace orvanta
