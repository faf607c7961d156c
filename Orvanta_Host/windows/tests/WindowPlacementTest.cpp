/*
 * Places real windows and checks where they end up, with settings held in memory so that nothing
 * outlasts a test. Each window is sized, given to place() with the settings and a name, and then
 * shown by present(). A frame kept under that name decides the position; without a usable one the
 * window is centred on the primary screen.
 */
#include "Orvanta_Host/windows/WindowPlacement.h"

#include "OrvantaHostCore/environment/Settings.h"
#include "Orvanta_Host/testing/GuiTestApp.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace orvanta {
namespace {

// Measures from the middle of the window with its decorations to the middle of the screen area
// left free by panels. Callers add up the horizontal and vertical distance and allow 8 pixels.
QPoint centreOffset(const QWidget& window) {
    return window.frameGeometry().center() -
           QGuiApplication::primaryScreen()->availableGeometry().center();
}

TEST(WindowPlacement, AWindowComesBackWhereTheOwnerLeftIt) {
    test::guiApp();
    const auto settings = std::make_shared<MemorySettings>();
    {
        // The inner scope destroys this window before the next one is placed, so only the settings
        // can carry the frame over.
        QWidget first;
        first.resize(300, 200);
        WindowPlacement::place(first, settings, "Shelf");
        WindowPlacement::present(first);
        // Centred the first time (within the frame's margins).
        EXPECT_LE(centreOffset(first).manhattanLength(), 8);
        // Moved after present(), as an owner would do it; otherwise the centred frame would be the
        // one to keep.
        first.setGeometry(40, 60, 420, 240);
        first.close();
    }
    ASSERT_TRUE(settings->text(WindowPlacement::frameKey("Shelf")));

    // The next run's window of that name takes the kept frame; another name does not.
    QWidget again;
    // Differs from the kept 420 by 240, so the check below proves that the size comes back as well
    // as the position.
    again.resize(300, 200);
    WindowPlacement::place(again, settings, "Shelf");
    WindowPlacement::present(again);
    EXPECT_EQ(again.geometry(), QRect(40, 60, 420, 240));
    QWidget other;
    other.resize(300, 200);
    WindowPlacement::place(other, settings, "Other");
    WindowPlacement::present(other);
    EXPECT_LE(centreOffset(other).manhattanLength(), 8);
}

TEST(WindowPlacement, AFrameThatCannotBeReadIsCentred) {
    test::guiApp();
    const auto settings = std::make_shared<MemorySettings>();
    settings->setText(WindowPlacement::frameKey("Shelf"), "not a frame");
    // Two ways to have no frame: a text that doesn't parse, and no settings object at all. place()
    // has to accept the null pointer.
    for (const auto& kept : {std::shared_ptr<Settings>(settings), std::shared_ptr<Settings>()}) {
        QWidget window;
        window.resize(300, 200);
        WindowPlacement::place(window, kept, "Shelf");
        WindowPlacement::present(window);
        EXPECT_LE(centreOffset(window).manhattanLength(), 8);
    }
}

} // namespace
} // namespace orvanta
