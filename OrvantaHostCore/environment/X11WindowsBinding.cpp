/*
 * Opens the X server's windows and puts that one object in four of the desktop's roles: windows,
 * workspace, accessibility and spaces. When they can't be opened, the desktop is left as it was.
 */
#include "OrvantaHostCore/environment/X11WindowsBinding.h"

#include "OrvantaKit/support/Log.h"
#include "platform/x11/X11DisplayServer.h"
#include "platform/x11/X11Windows.h"

namespace orvanta {

void addX11Windows(Desktop& real, const std::shared_ptr<X11DisplayServer>& displays,
                   std::shared_ptr<Scheduler> scheduler) {
    // The accessibility set so far is handed over here, before the new object takes its place
    // below.
    auto windows = X11Windows::open(
        displays->name(), displays,
        [scheduler = std::move(scheduler)](std::function<void()> work) {
            scheduler->post(std::move(work));
        },
        real.accessibility);
    if (!windows) {
        Log::line("host: X11: the windows can't be read — no second connection to " +
                  displays->name());
        return;
    }
    if (const auto manager = windows->manager())
        Log::line("host: X11: windows, apps and desktops as " +
                  (manager->empty() ? std::string("the window manager") : *manager) +
                  " tells them");
    else
        Log::line("host: X11: no window manager tells the windows — no apps, windows or Spaces "
                  "are listed");
    real.windows = windows;
    real.workspace = windows;
    real.accessibility = windows;
    real.spaces = windows;
    // Wraps the events set up to now, so they must be in place before this call; without them
    // there is nothing to wrap.
    if (real.events)
        real.events = std::make_shared<X11SpaceKeys>(real.events, windows);
}

} // namespace orvanta
