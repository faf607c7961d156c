/*
 * Moves one of the application's own windows when it gains focus, if the monitor cover wants it
 * elsewhere. The focus handler passes the window to place, which finds its display by comparing
 * geometry, asks the rule for a frame and applies it. The rule works with rectangles of doubles
 * and Qt with whole numbers, so frames are converted both ways.
 */
#include "Orvanta_Host/windows/OwnKeyWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace orvanta {
namespace {

// The casts drop fractions toward zero: 100.7 becomes 100 and -0.5 becomes 0.
QRect qtRect(const Rect& rect) {
    return QRect(static_cast<int>(rect.origin.x), static_cast<int>(rect.origin.y),
                 static_cast<int>(rect.size.width), static_cast<int>(rect.size.height));
}

Rect rectOf(const QRect& rect) {
    return Rect{{static_cast<double>(rect.x()), static_cast<double>(rect.y())},
                {static_cast<double>(rect.width()), static_cast<double>(rect.height())}};
}

} // namespace

std::optional<DisplayID> OwnKeyWindows::displayOf(const QRect& screen,
                                                  const std::vector<CoverSystem::Screen>& displays) {
    // The match is exact in position and size. If two displays have the same frame, the first in
    // the list is taken.
    for (const auto& display : displays)
        if (display.frame == rectOf(screen))
            return display.number;
    return std::nullopt;
}

// Returns true just when it has set a new size and position; every case that leaves the window
// alone gives false.
bool OwnKeyWindows::place(QWindow& window, const std::vector<CoverSystem::Screen>& displays,
                          const Rule& rule) {
    const QScreen* screen = window.screen();
    if (!screen)
        return false;
    const auto display = displayOf(screen->geometry(), displays);
    if (!display)
        return false;
    // A display's visible frame is its screen's area without the panels and docks; a display Qt
    // shows no screen for has none, as a window could not be put there.
    const auto visibleFrame = [&displays](DisplayID id) -> std::optional<Rect> {
        // Goes from the id to the display's frame, then to the Qt screen with that same frame,
        // since the two lists share no identifier here.
        for (const auto& known : displays) {
            if (known.number != id)
                continue;
            for (const QScreen* shown : QGuiApplication::screens())
                if (rectOf(shown->geometry()) == known.frame)
                    return rectOf(shown->availableGeometry());
        }
        return std::nullopt;
    };
    const QRect frame = window.frameGeometry();
    // The rule answers with the whole frame wanted, decoration included, or with nothing to leave
    // the window where it is.
    const auto target = rule(rectOf(frame), display, visibleFrame);
    if (!target)
        return false;
    const QRect wanted = qtRect(*target);
    // Compared after rounding to whole numbers, so a difference of less than a point doesn't move
    // the window.
    if (wanted == frame)
        return false;
    // The frame includes the window manager's decoration; the size set is the inside's.
    const QMargins margins = window.frameMargins();
    // For a wanted frame of 800 by 600 with margins of 1 left, right and bottom and 30 on top, the
    // inside becomes 798 by 569.
    window.resize(wanted.width() - margins.left() - margins.right(),
                  wanted.height() - margins.top() - margins.bottom());
    // This positions the decorated frame's corner; setPosition would put the content there and
    // shift the window by its margins.
    window.setFramePosition(wanted.topLeft());
    return true;
}

void OwnKeyWindows::follow(const std::shared_ptr<MonitorCover>& covers) {
    // Without a GUI application object there are no focus changes to follow.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    // The connection lasts as long as the application, so a shared pointer in it would keep the
    // cover alive until then.
    const std::weak_ptr<MonitorCover> weak = covers;
    QObject::connect(app, &QGuiApplication::focusWindowChanged, app, [weak](QWindow* window) {
        // Holds the cover for the whole handler. The rule below can capture it by reference
        // because place calls the rule before returning.
        const auto cover = weak.lock();
        // The covers' own panels never take the keyboard.
        if (!window || !cover || (window->flags() & Qt::WindowDoesNotAcceptFocus))
            return;
        place(*window, cover->screens(),
              [&cover](const Rect& frame, std::optional<DisplayID> display,
                       const std::function<std::optional<Rect>(DisplayID)>& visibleFrame) {
                  return cover->ownWindowBecameKey(frame, display, visibleFrame);
              });
    });
}

} // namespace orvanta
