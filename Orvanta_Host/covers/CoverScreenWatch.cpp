/*
 * Turns Qt's screen signals into cover passes. The cover is held weakly, so a signal that comes
 * after it is gone does nothing. The connections have qApp as their receiver, so none outlives the
 * application.
 */
#include "Orvanta_Host/covers/CoverScreenWatch.h"

#include "OrvantaHostCore/covers/MonitorCover.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvanta {
namespace {

void startPass(const std::weak_ptr<MonitorCover>& cover) {
    if (const auto covers = cover.lock())
        covers->screensChanged();
}

void followScreen(QScreen* screen, const std::weak_ptr<MonitorCover>& cover) {
    QObject::connect(screen, &QScreen::geometryChanged, qApp, [cover] { startPass(cover); });
}

} // namespace

void followScreenChanges(std::weak_ptr<MonitorCover> cover) {
    for (auto* screen : QGuiApplication::screens())
        followScreen(screen, cover);
    // A new screen is followed as well, so that its later moves and resizes start passes too.
    QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [cover](QScreen* screen) {
        followScreen(screen, cover);
        startPass(cover);
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp,
                     [cover](QScreen*) { startPass(cover); });
}

} // namespace orvanta
