#pragma once

#include <memory>

namespace orvanta {

class MonitorCover;

// Starts a cover pass whenever the application's screens change (a screen added or removed, or
// one moved or resized), so monitors that came get covers and those that went lose theirs. The
// display server starts one of its own when it learns of a change (on X11 the two learn of it
// apart, and Qt not at all of a monitor that leaves the framebuffer's size as it was). Main
// thread; for the process's lifetime.
void followScreenChanges(std::weak_ptr<MonitorCover> cover);

} // namespace orvanta
