/*
 * Fills the host environment's closures from a desktop's services and ties the monitor covers to
 * the window half. bindDesktop has to run before bindCovers: it publishes the shared window half
 * and sets the lock and app closures that bindCovers copies. The covers then hold the window half
 * strongly, and the window half reaches back to them weakly. For a simulated desktop, bindSim lays
 * the real services at hand over the simulated ones and passes the result through bindDesktop.
 */
#include "OrvantaHostCore/environment/DesktopBinding.h"

#include "OrvantaHostCore/capture/SessionCapture.h"
#include "OrvantaHostCore/clipboard/ClipboardBridge.h"
#include "OrvantaHostCore/covers/MonitorCover.h"
#include "OrvantaHostCore/environment/DisplayLists.h"
#include "OrvantaHostCore/environment/LiveScreens.h"
#include "OrvantaHostCore/environment/PermissionProbe.h"
#include "OrvantaHostCore/environment/RunningApps.h"
#include "OrvantaHostCore/input/CursorShapes.h"
#include "OrvantaHostCore/input/FocusReading.h"
#include "OrvantaHostCore/input/InputPoster.h"
#include "OrvantaHostCore/windows/CoverWindows.h"
#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"

#include <unistd.h>

namespace orvanta {

namespace {

// The window half of the covers over this desktop: the process's one, bound to the window
// closures.
void bindWindows(HostEnvironment& e, const Desktop& desktop) {
    const Pid self = static_cast<Pid>(::getpid());
    const auto moves =
        std::make_shared<WindowMoves>(std::make_shared<WindowAX>(desktop, self),
                                      std::make_shared<WindowsQueue>(e.scheduler, e.clock));
    CoverLink link;
    // A link is filled when its service exists. The closures hold the service itself, since the
    // desktop is just a reference for this call.
    if (const auto displays = desktop.displays)
        link.physicalDisplays = [displays] { return DisplayLists::physicalDisplays(*displays); };
    if (const auto workspace = desktop.workspace) {
        link.frontApp = [workspace] { return workspace->frontmostApp(); };
        link.activateApp = [workspace](Pid pid) { workspace->open(pid, nullptr); };
    }
    const auto windows = CoverWindows::make(moves, std::move(link), self);
    windows->bind(e);
    // Published for bindCovers, which later adds the covers' state to the same link.
    CoverWindows::setShared(windows);
}

// The covers' state as the window half reads and changes it, the covers held weakly.
void linkWindows(CoverWindows& windows, const std::shared_ptr<MonitorCover>& cover,
                 const HostEnvironment& e) {
    // The covers' own closures hold the window half, so a strong pointer back would make a cycle
    // and neither would be freed.
    const std::weak_ptr<MonitorCover> weak = cover;
    auto& link = windows.link();
    link.virtualDisplay = [weak] {
        const auto c = weak.lock();
        return c ? c->virtualDisplay : DisplayID{0};
    };
    // Covers that are gone read as ending, while the other questions answer with 0, null or false.
    link.ending = [weak] {
        const auto c = weak.lock();
        return !c || c->ending;
    };
    link.homes = [weak] {
        const auto c = weak.lock();
        return c ? c->homes : std::shared_ptr<WindowHomes>();
    };
    link.bringing = [weak] {
        const auto c = weak.lock();
        return c && c->bringing;
    };
    // Copied as it stands, so the lock has to be bound in the environment by now.
    link.isLocked = e.lockScreen.isLocked;
    link.keptMinimized = [weak](WindowNumber number) {
        const auto c = weak.lock();
        return c && c->keepMinimized.contains(number);
    };
    link.keepMinimized = [weak](WindowNumber number) {
        if (const auto c = weak.lock())
            c->keepMinimized.insert(number);
    };
    // Without covers the move still runs, just without the darkness. The strong pointer stays in
    // the coroutine's frame, so the covers can't go away while the work is awaited.
    link.dimmed = [weak](DisplayID display,
                         std::function<QCoro::Task<bool>()> work) -> QCoro::Task<bool> {
        const auto c = weak.lock();
        if (!c)
            co_return co_await work();
        co_return co_await c->dimmed(display, std::move(work));
    };
    // Unlike dimmed, this drops the work and answers false when the covers are gone, because there
    // is no lane left to keep it in order with other moves.
    link.inLane = [weak](std::function<QCoro::Task<bool>()> work) -> QCoro::Task<bool> {
        const auto c = weak.lock();
        if (!c)
            co_return false;
        // Held here so that the queued task lives until it has been awaited.
        const auto queued = c->inLane(std::move(work));
        co_return co_await *queued;
    };
    // Feeds the countdown on the put-back panels; with no shields up there is nothing to count,
    // and the call does nothing.
    link.moveStarted = [weak, clock = e.clock] {
        if (const auto c = weak.lock(); c && c->shields) {
            c->shields->countdown.moveStarted(clock->uptime());
            c->shields->refresh();
        }
    };
    link.moveEnded = [weak, clock = e.clock](bool landed) {
        const auto c = weak.lock();
        if (!c || !c->shields)
            return;
        // A landed window is reported with its time, a skipped one without, and the panels are
        // redrawn for both.
        if (landed)
            c->shields->countdown.windowLanded(clock->uptime());
        else
            c->shields->countdown.windowSkipped();
        c->shields->refresh();
    };
    link.bringRunning = [weak] {
        const auto c = weak.lock();
        return c && c->bringRun.has_value();
    };
    // The task and its cancel are kept together, and replace any run recorded before.
    link.startBring = [weak](std::shared_ptr<QCoro::Task<bool>> task,
                             std::function<void()> cancel) {
        if (const auto c = weak.lock())
            c->bringRun = MonitorCover::BringRun{std::move(task), std::move(cancel)};
    };
    // The task's address tells runs apart: one that ends after another has taken its place must
    // not clear its successor's record.
    link.endBring = [weak](const QCoro::Task<bool>* task) {
        const auto c = weak.lock();
        if (c && c->bringRun && c->bringRun->task.get() == task)
            c->bringRun.reset();
    };
    link.setBringing = [weak](bool bringing) {
        if (const auto c = weak.lock())
            c->bringing = bringing;
    };
    link.laneIdle = [weak]() -> QCoro::Task<void> {
        const auto c = weak.lock();
        // Moves queued meanwhile join the lane's tail: wait until it stops changing.
        while (c && c->lane) {
            // The copy keeps the tail alive through the await and serves for the comparison after
            // it. If B is queued while A is awaited, the lane is B by then, so the loop goes round
            // once more and waits for B.
            const auto tail = c->lane;
            co_await *tail;
            if (c->lane == tail)
                break;
        }
    };
    link.noteFrontBeforePutBack = [weak, frontApp = link.frontApp] {
        const auto c = weak.lock();
        // The first front app noted is kept; later calls find it set and leave it.
        if (c && !c->frontBeforePutBack)
            c->frontBeforePutBack = frontApp();
    };
}

} // namespace

// Binds the desktop to an environment whose settings, clock and scheduler are already in place,
// since they are handed out from the first line on. Where a service is tested for and missing, its
// closures are left as they were.
void bindDesktop(HostEnvironment& e, const Desktop& desktop) {
    LiveScreens::make(desktop.displays, desktop.spaces, e.settings, e.clock, e.scheduler)
        ->bind(e.screens);

    if (const auto capture = desktop.capture) {
        e.screenRecordingGranted = [capture] { return capture->recordingAllowed(); };
        auto live = std::make_shared<SessionCapture::LiveQueues>(
            SessionCapture::LiveQueues::make(e.scheduler));
        SessionCapture::bind(e, capture, live->queues(), live);
    }

    // The poster is given the lock screen too, so the login window's closures further down are set
    // after it and take precedence.
    InputPoster::make(desktop.events, e.clock, e.scheduler)->bind(e.input, e.lockScreen);
    e.input.spaceKeysSetting = [spaces = desktop.spaces] {
        return PermissionProbe::spaceKeysText(*spaces);
    };
    e.input.cursorShape = [events = desktop.events] { return currentCursorShape(*events); };
    // Reading the focus takes both services.
    if (desktop.accessibility && desktop.workspace)
        FocusReading::bind(e, desktop.accessibility, desktop.workspace);

    const auto lock = desktop.lock;
    e.lockScreen.isLocked = [lock] { return lock->isLocked(); };
    e.lockScreen.lock = [lock] { return lock->lock(); };
    e.lockScreen.wake = [lock] { lock->wake(); };

    bindWindows(e, desktop);

    if (const auto login = desktop.loginWindow) {
        e.lockScreen.passwordFieldReady = [login] { return login->passwordFieldHasFocus(); };
        e.lockScreen.tree = [login, displays = desktop.displays] {
            const auto main = displays->display(displays->mainDisplay());
            // With no main display the search gets an empty rectangle.
            const Rect screen = main ? main->bounds : Rect{};
            // Without a login window process there is no tree to walk, so an empty one is answered
            // with the screen alone.
            if (!login->loginWindowProcess())
                return LockScreenSearch::Tree{{}, false, screen};
            return login->tree(screen);
        };
        e.lockScreen.elementAt = [login](Point point) { return login->elementAt(point); };
        e.lockScreen.leftArrow = [login] { login->pressLeftArrow(); };
        e.lockScreen.type = [login](const SecretText& text) { return login->type(text); };
        e.observeScreenLock = [login](std::function<void(bool)> handler) {
            return login->observeLock(std::move(handler));
        };
    }

    // One catalogue behind all four closures, given the host's own process id.
    const auto apps = std::make_shared<RunningApps::Catalog>(desktop.workspace, desktop.windows,
                                                             static_cast<Pid>(::getpid()));
    e.listApps = [apps] { return apps->list(); };
    e.activateApp = [apps](Pid pid) { apps->activate(pid); };
    e.frontApp = [apps] { return apps->frontApp(); };
    e.appHasWindows = [apps](Pid pid) { return apps->hasWindows(pid); };

    if (desktop.pasteboard)
        e.makeClipboard = [pasteboard = desktop.pasteboard]() -> std::shared_ptr<HostClipboard> {
            // A new bridge for each call, all over the same pasteboard.
            return std::make_shared<ClipboardBridge>(pasteboard);
        };
}

// Makes the process's covers, with the window half joined in when bindDesktop has published one.
void bindCovers(HostEnvironment& e, const Desktop& desktop) {
    CoverSystem system;
    system.scheduler = e.scheduler;
    system.clock = e.clock;
    system.physicalDisplays = [displays = desktop.displays] {
        return DisplayLists::physicalDisplays(*displays);
    };
    system.screens = [displays = desktop.displays] {
        std::vector<CoverSystem::Screen> screens;
        // A display whose facts can't be had is left out, so one that disappears between the two
        // calls does no harm.
        for (const auto id : DisplayLists::onlineDisplays(*displays))
            if (const auto facts = displays->display(id))
                screens.push_back({id, facts->bounds});
        return screens;
    };
    // Copies of the closures as they are now; binding them anew in the environment later would not
    // reach the covers.
    system.isLocked = e.lockScreen.isLocked;
    system.activateApp = e.activateApp;
    system.settings =
        std::make_shared<CoverSettings>(std::make_shared<CoverSettings::SettingsStore>(e.settings));
    if (desktop.colors) {
        system.gamma =
            std::make_shared<MonitorGamma>(desktop.colors, e.dataFolder() / MonitorGamma::fileName);
        // Done before the covers exist: a monitor still dark from an earlier run would otherwise
        // have its zeros saved as its own table at the next darkening.
        system.gamma->restoreLeftovers();
    }
    const auto windows = CoverWindows::shared();
    if (windows) {
        system.noteWindowInUse = [windows](std::shared_ptr<WindowHomes> homes) {
            return windows->noteWindowInUse(std::move(homes));
        };
        // The homes passed in aren't needed, as the window half asks for them through its link.
        system.startObserving = [windows](std::shared_ptr<WindowHomes>) {
            windows->startObserving();
        };
        system.stopObserving = [windows] { windows->stopObserving(); };
    }
    const auto cover = MonitorCover::make(std::move(system));
    cover->bind(e);
    MonitorCover::setShared(cover);
    // Last, because the link needs the finished covers.
    if (windows)
        linkWindows(*windows, cover, e);
}

// For callers with just displays and events of their own; the rest stays simulated.
void bindSim(HostEnvironment& e, const std::shared_ptr<SimDesktop>& sim,
             std::shared_ptr<DisplayServer> displays, std::shared_ptr<EventSink> events) {
    Desktop real;
    real.displays = std::move(displays);
    real.events = std::move(events);
    bindSim(e, sim, real);
}

// Lays the services that are set in the second desktop over the first; an empty one keeps the
// first's. With real displays and nothing else, for instance, the result has those displays and
// the simulated rest.
Desktop overlaid(Desktop base, const Desktop& real) {
    const auto take = [](auto& into, const auto& from) {
        if (from)
            into = from;
    };
    take(base.displays, real.displays);
    take(base.spaces, real.spaces);
    take(base.lock, real.lock);
    take(base.events, real.events);
    take(base.workspace, real.workspace);
    take(base.windows, real.windows);
    take(base.capture, real.capture);
    take(base.colors, real.colors);
    take(base.accessibility, real.accessibility);
    take(base.loginWindow, real.loginWindow);
    take(base.pasteboard, real.pasteboard);
    return base;
}

void bindSim(HostEnvironment& e, const std::shared_ptr<SimDesktop>& sim, const Desktop& real) {
    // Puts the simulation on the host's clock and scheduler, so both share one time and one queue.
    sim->bind(
        SimDesktop::Timing{[clock = e.clock] { return clock->uptime(); },
                           [scheduler = e.scheduler](double seconds, std::function<void()> work) {
                               scheduler->after(seconds, std::move(work));
                           },
                           [scheduler = e.scheduler](std::function<void()> work) {
                               scheduler->post(std::move(work));
                           }});
    auto services = overlaid(sim->services(), real);
    // Simulated events can't reach a real window, so the simulated lock screen may keep its
    // closures.
    if (!real.events) {
        bindDesktop(e, services);
        return;
    }
    // The overlay would have kept the simulated login window where no real one exists. Assigning
    // the real one, even when empty, stops bindDesktop from offering a simulated password field
    // next to real input.
    services.loginWindow = real.loginWindow;
    bindDesktop(e, services);
    // A click or a key meant for the lock screen would land in whatever window is in front.
    e.lockScreen.click = [](Point) {};
    // Replaced after bindDesktop, which might set it again otherwise. No key is sent; the log says
    // why the unlock goes no further.
    e.lockScreen.leftArrow = [] {
        Log::line("host: typing into the lock screen is not offered on this desktop — the unlock "
                  "is answered not ready");
    };
}

} // namespace orvanta
