#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "OrvantaHostCore/environment/PermissionProbe.h"
#include "OrvantaHostCore/environment/Settings.h"
#include "platform/desktop/DisplayServer.h"
#include "virtual-display/VirtualDisplay.h"

#include <memory>

namespace orvanta {

// The screens closures that speak to the display server: the display facts, the virtual display
// (made, re-moded and destroyed through the virtual display routine, with the waits for its mode
// and its new size) and the wait for a monitor to settle. Main thread; the closures it binds
// share it, and its waits hold it while they run.
class LiveScreens : public std::enable_shared_from_this<LiveScreens> {
public:
    // A new virtual display takes its mode within this, or is used without one.
    static constexpr double modeWait = 3.0;
    // A re-moded display takes its new size within this, or is rebuilt instead.
    static constexpr double reshapeWait = 1.5;
    // The pace of every wait: a display changes within a few frames.
    static constexpr double poll = 0.05;
    // A waking monitor counts as settled once its arrangement stayed the same this long.
    static constexpr double settled = 1.0;
    static constexpr double refreshRate = 60.0;

    static std::shared_ptr<LiveScreens> make(std::shared_ptr<DisplayServer> server,
                                             std::shared_ptr<const Spaces> spaces,
                                             std::shared_ptr<Settings> settings,
                                             std::shared_ptr<Clock> clock,
                                             std::shared_ptr<Scheduler> scheduler);

    // Binds the display facts, the virtual display's closures and the monitor wait.
    void bind(HostEnvironment::Screens& screens);

    static QCoro::Task<std::optional<DisplayID>> createVirtual(std::shared_ptr<LiveScreens> self,
                                                               Size points);
    static QCoro::Task<bool> resizeVirtual(std::shared_ptr<LiveScreens> self, DisplayID display,
                                           Size points);
    static QCoro::Task<bool> waitForMonitor(std::shared_ptr<LiveScreens> self, DisplayID display,
                                            double limit);

    bool isOnline(DisplayID display) const;

private:
    LiveScreens(std::shared_ptr<DisplayServer> server, std::shared_ptr<const Spaces> spaces,
                std::shared_ptr<Settings> settings, std::shared_ptr<Clock> clock,
                std::shared_ptr<Scheduler> scheduler);

    std::shared_ptr<DisplayServer> server_;
    PermissionProbe::SpaceQueries spaces_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Scheduler> scheduler_;
    VirtualDisplayRoutine routine_;
};

} // namespace orvanta
