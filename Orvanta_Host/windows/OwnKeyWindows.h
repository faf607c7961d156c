#pragma once

#include "OrvantaHostCore/covers/MonitorCover.h"

#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWindow;

namespace orvanta {

// The application's own windows while the covers are up: one that becomes key on a covered
// monitor would be out of sight, so the covers' placing rule may move it onto the device's
// display. Qt knows screens, the covers know the desktop's displays: a screen is the display
// whose frame is the screen's geometry. Main thread.
namespace OwnKeyWindows {

// Where the covers want a window that became key (`MonitorCover::ownWindowBecameKey`).
using Rule = std::function<std::optional<Rect>(
    const Rect& frame, std::optional<DisplayID> display,
    const std::function<std::optional<Rect>(DisplayID)>& visibleFrame)>;

// The display the screen shows; none when no display has its geometry.
std::optional<DisplayID> displayOf(const QRect& screen,
                                   const std::vector<CoverSystem::Screen>& displays);

// Asks the rule about a window that became key and moves the window where it says. A window on
// a screen that is no display of the desktop is left alone, unasked; a display no screen shows
// has no visible frame. Whether it moved.
bool place(QWindow& window, const std::vector<CoverSystem::Screen>& displays, const Rule& rule);

// From now on, every window of the application that becomes key goes through these covers'
// rule (held weakly).
void follow(const std::shared_ptr<MonitorCover>& covers);

} // namespace OwnKeyWindows

} // namespace orvanta
