#include "OrvantaHostCore/environment/DesktopBinding.h"

#include "OrvantaHostCore/environment/DisplayLists.h"
#include "OrvantaHostCore/windows/CoverWindows.h"

#include "OrvantaHostCore/environment/LiveScreens.h"
#include "OrvantaHostCore/environment/PermissionProbe.h"
#include "OrvantaHostCore/environment/PointerEvents.h"
#include "OrvantaHostCore/environment/RunningApps.h"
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
    if (const auto displays = desktop.displays)
        link.physicalDisplays = [displays] { return DisplayLists::physicalDisplays(*displays); };
    if (const auto workspace = desktop.workspace) {
        link.frontApp = [workspace] { return workspace->frontmostApp(); };
        link.activateApp = [workspace](Pid pid) { workspace->open(pid, nullptr); };
    }
    const auto windows = CoverWindows::make(moves, std::move(link), self);
    windows->bind(e);
    CoverWindows::setShared(windows);
}

} // namespace

void bindDesktop(HostEnvironment& e, const Desktop& desktop) {
    LiveScreens::make(desktop.displays, desktop.spaces, e.settings, e.clock, e.scheduler)
        ->bind(e.screens);

    const auto events = desktop.events;
    const auto held = std::make_shared<HeldButtons>();
    e.input.pointer = [events, held](const std::string& kind, double x, double y, Rect rect,
                                     int push) {
        events->post(PointerEvents::fromDevice(kind, x, y, rect, push, *held));
    };
    e.input.pointerLocation = [events] { return events->pointerLocation(); };
    e.input.spaceKeysSetting = [spaces = desktop.spaces] {
        return PermissionProbe::spaceKeysText(*spaces);
    };

    const auto lock = desktop.lock;
    e.lockScreen.isLocked = [lock] { return lock->isLocked(); };
    e.lockScreen.lock = [lock] { lock->lock(); };
    e.lockScreen.wake = [lock] { lock->wake(); };
    e.lockScreen.click = [events](Point point) {
        const auto [down, up] = PointerEvents::click(point);
        events->post(down);
        events->post(up);
    };

    bindWindows(e, desktop);

    const auto apps = std::make_shared<RunningApps::Catalog>(desktop.workspace, desktop.windows,
                                                             static_cast<Pid>(::getpid()));
    e.listApps = [apps] { return apps->list(); };
    e.activateApp = [apps](Pid pid) { apps->activate(pid); };
    e.frontApp = [apps] { return apps->frontApp(); };
    e.appHasWindows = [apps](Pid pid) { return apps->hasWindows(pid); };
}

void bindSim(HostEnvironment& e, const std::shared_ptr<SimDesktop>& sim) {
    sim->bind(
        SimDesktop::Timing{[clock = e.clock] { return clock->uptime(); },
                           [scheduler = e.scheduler](double seconds, std::function<void()> work) {
                               scheduler->after(seconds, std::move(work));
                           },
                           [scheduler = e.scheduler](std::function<void()> work) {
                               scheduler->post(std::move(work));
                           }});
    bindDesktop(e, sim->services());
}

} // namespace orvanta
