#pragma once

class QWidget;
class QRect;

namespace orvanta::X11CoverWindow {

// Whether the application's windows go to an X server (Qt's xcb platform).
bool onX11();

// Whether Qt has a screen under that point of the desktop. On X11 a monitor that another client
// added after the application started may have none: no window can be put on it yet.
bool hasScreenAt(const QRect& frame);

// Makes a cover panel, before it is first shown, a window the window manager keeps above the
// others (_NET_WM_STATE_ABOVE), on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF) and out of the task
// bar and pager. A window that bypassed the window manager would drop below the next window the
// manager raises. Nothing off X11. Main thread.
//
// While any such panel shows, its stacking is watched: window managers stack the active
// full-screen window above the windows kept above, so when a full-screen window under a cover
// becomes active the cover takes the keyboard focus from it (its keys go nowhere then, and a
// focused window as large as its monitor is the one stacked over all), and a cover another
// window rose above is raised again.
void prepare(QWidget* panel);

} // namespace orvanta::X11CoverWindow
