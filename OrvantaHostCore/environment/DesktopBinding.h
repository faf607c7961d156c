#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"
#include "platform/desktop/Desktop.h"

#include <memory>

namespace orvanta {

class SimDesktop;

// Binds the environment's closures that a desktop serves to one desktop back end: the display
// facts, the virtual display and the monitor wait; the capture and the Screen Recording answer;
// the input posting (pointer, keys, scrolling, their releases) and the Space keys' settings; the
// lock screen's lock, wake, click and Left Arrow; the running apps; the clipboard. The closures
// of later subsystems stay as they were. Uses the record's clock, scheduler and settings, which
// must be set first. Main thread.
void bindDesktop(HostEnvironment& environment, const Desktop& desktop);

// Makes the process's monitor covers on the desktop's displays and colour tables and binds the
// environment's cover closures to them; first puts back colour tables an earlier run left dark.
// Uses the record's lock test and app activation, which must be bound first. Main thread.
void bindCovers(HostEnvironment& environment, const Desktop& desktop);

// Binds the simulated desktop alike, timed by the record's clock and scheduler. With `displays`
// the displays are that server's, and the simulated desktop serves the rest. With `events` the
// input goes into a real desktop, where it would reach whatever has the focus: the lock screen
// is then neither clicked nor typed into, and an unlock is answered not ready.
void bindSim(HostEnvironment& environment, const std::shared_ptr<SimDesktop>& sim,
             std::shared_ptr<DisplayServer> displays = nullptr,
             std::shared_ptr<EventSink> events = nullptr);

// Binds the simulated desktop alike with each service `real` gives in place of its own; the
// input into a real desktop (`real.events`) is handled as above.
void bindSim(HostEnvironment& environment, const std::shared_ptr<SimDesktop>& sim,
             const Desktop& real);

// The services of `base` with each one `real` gives in its place.
Desktop overlaid(Desktop base, const Desktop& real);

} // namespace orvanta
