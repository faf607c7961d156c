#pragma once

#include <functional>

namespace orvanta {

// Keeps Qt from ending the process when the X server goes away, and tells the host instead, so
// that it can end its session and quit in its own way. Qt's X11 plugin exits at the first turn
// of the main loop that finds its connection broken; its event source in the main loop is
// wrapped so that turn never comes, and the loss is told once, on the main thread, from the
// loop. Xlib, under Qt's connection, would end the process too where a dispatch under way
// meets the break: for that connection its handlers only return. Main thread; installed once,
// after the application object is made.
class X11ServerLoss {
public:
    // Whether the watch is on: false where Qt does not draw on an X server, or its event
    // source cannot be found.
    static bool watch(std::function<void()> lost);
};

} // namespace orvanta
