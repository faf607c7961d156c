#include "OrvantaHostCore/environment/DesktopBinding.h"

#include "OrvantaHostCore/covers/MonitorCover.h"
#include "OrvantaHostCore/environment/DisplayLists.h"
#include "OrvantaHostCore/environment/LiveScreens.h"
#include "OrvantaHostCore/environment/PermissionProbe.h"
#include "OrvantaHostCore/environment/PointerEvents.h"
#include "OrvantaHostCore/environment/RunningApps.h"
#include "platform/sim/SimDesktop.h"

#include <unistd.h>

namespace orvanta {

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

    if (const auto login = desktop.loginWindow) {
        e.lockScreen.passwordFieldReady = [login] { return login->passwordFieldHasFocus(); };
        e.lockScreen.tree = [login, displays = desktop.displays] {
            const auto main = displays->display(displays->mainDisplay());
            const Rect screen = main ? main->bounds : Rect{};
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

    const auto apps = std::make_shared<RunningApps::Catalog>(desktop.workspace, desktop.windows,
                                                             static_cast<Pid>(::getpid()));
    e.listApps = [apps] { return apps->list(); };
    e.activateApp = [apps](Pid pid) { apps->activate(pid); };
    e.frontApp = [apps] { return apps->frontApp(); };
    e.appHasWindows = [apps](Pid pid) { return apps->hasWindows(pid); };
}

void bindCovers(HostEnvironment& e, const Desktop& desktop) {
    CoverSystem system;
    system.scheduler = e.scheduler;
    system.clock = e.clock;
    system.physicalDisplays = [displays = desktop.displays] {
        return DisplayLists::physicalDisplays(*displays);
    };
    system.screens = [displays = desktop.displays] {
        std::vector<CoverSystem::Screen> screens;
        for (const auto id : DisplayLists::onlineDisplays(*displays))
            if (const auto facts = displays->display(id))
                screens.push_back({id, facts->bounds});
        return screens;
    };
    system.isLocked = e.lockScreen.isLocked;
    system.activateApp = e.activateApp;
    system.settings =
        std::make_shared<CoverSettings>(std::make_shared<CoverSettings::SettingsStore>(e.settings));
    if (desktop.colors) {
        system.gamma =
            std::make_shared<MonitorGamma>(desktop.colors, e.dataFolder() / MonitorGamma::fileName);
        system.gamma->restoreLeftovers();
    }
    const auto cover = MonitorCover::make(std::move(system));
    cover->bind(e);
    MonitorCover::setShared(cover);
}

void bindSim(HostEnvironment& e, const std::shared_ptr<SimDesktop>& sim) {
    sim->bind(
        SimDesktop::Timing{[clock = e.clock] { return clock->uptime(); },
                           [scheduler = e.scheduler](double seconds, std::function<void()> work) {
                               scheduler->after(seconds, std::move(work));
                           }});
    bindDesktop(e, sim->services());
}

} // namespace orvanta
