/*
 * Tests how a Qt window is matched to a display of the desktop and then moved by a rule. place()
 * finds the display whose geometry equals that of the window's screen, hands the rule the window's
 * frame, that display and a way to ask for visible frames, and applies the frame it returns. It
 * gives true only when the window was placed.
 */
#include "Orvanta_Host/windows/OwnKeyWindows.h"

#include "Orvanta_Host/testing/GuiTestApp.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace orvanta {
namespace {

// Turns Qt's whole-number rectangle into the origin and size in doubles that displays use; the
// conversion is exact, so the results can be compared for equality.
Rect rectOf(const QRect& rect) {
    return Rect{{static_cast<double>(rect.x()), static_cast<double>(rect.y())},
                {static_cast<double>(rect.width()), static_cast<double>(rect.height())}};
}

TEST(OwnKeyWindows, AScreenIsTheDisplayWithItsGeometry) {
    const std::vector<CoverSystem::Screen> displays{{1, Rect{{0, 0}, {1280, 800}}},
                                                    {2, Rect{{1280, 0}, {1920, 1080}}}};
    // Position and size must both match. The second display starts where the first ends, at x
    // 1280.
    EXPECT_EQ(OwnKeyWindows::displayOf(QRect(1280, 0, 1920, 1080), displays), 2u);
    EXPECT_EQ(OwnKeyWindows::displayOf(QRect(0, 0, 1280, 800), displays), 1u);
    // Overlapping is not being: a screen no display matches is none of them.
    EXPECT_EQ(OwnKeyWindows::displayOf(QRect(0, 0, 1280, 720), displays), std::nullopt);
    EXPECT_EQ(OwnKeyWindows::displayOf(QRect(0, 0, 1280, 800), {}), std::nullopt);
}

TEST(OwnKeyWindows, TheRuleMovesAWindowOnADisplayAndIsNotAskedOffOne) {
    test::guiApp();
    QWindow window;
    window.setGeometry(40, 50, 300, 200);
    window.show();
    ASSERT_NE(window.screen(), nullptr);
    const QRect screen = window.screen()->geometry();
    const QRect before = window.frameGeometry();

    // Starts empty so that a rule which was never called can be told from one called with a
    // display.
    std::optional<DisplayID> asked;
    Rect askedFrame{};
    std::optional<Rect> visible;
    std::optional<Rect> visibleUnshown;
    // Writes down what it is given and always answers with the same corner. It asks for the
    // visible frame of 7, the window's own display, and of 8, which has no Qt screen.
    const OwnKeyWindows::Rule toCorner =
        [&](const Rect& frame, std::optional<DisplayID> display,
            const std::function<std::optional<Rect>(DisplayID)>& visibleFrame) {
            asked = display;
            askedFrame = frame;
            visible = visibleFrame(7);
            visibleUnshown = visibleFrame(8);
            return std::optional<Rect>(Rect{{10, 20}, {150, 100}});
        };

    // Its screen is no display of the desktop: nothing asked, nothing moved.
    EXPECT_FALSE(OwnKeyWindows::place(window, {{3, Rect{{5000, 0}, {800, 600}}}}, toCorner));
    EXPECT_EQ(asked, std::nullopt);
    EXPECT_EQ(window.frameGeometry(), before);

    // Display 8 is the desktop's but no Qt screen: nothing can be placed there.
    EXPECT_TRUE(OwnKeyWindows::place(
        window, {{7, rectOf(screen)}, {8, Rect{{5000, 0}, {800, 600}}}}, toCorner));
    EXPECT_EQ(asked, 7u);
    EXPECT_EQ(askedFrame, rectOf(before));
    // The visible frame is the screen without the space the platform reserves, such as a task bar,
    // and not its full geometry.
    EXPECT_EQ(visible, rectOf(window.screen()->availableGeometry()));
    EXPECT_EQ(visibleUnshown, std::nullopt);
    // The rule's answer is a frame, title bar and borders included, so it is compared with
    // frameGeometry() and not with the content's geometry.
    EXPECT_EQ(window.frameGeometry(), QRect(10, 20, 150, 100));

    // None from the rule leaves it where it is.
    EXPECT_FALSE(OwnKeyWindows::place(window, {{7, rectOf(screen)}},
                                      [](const Rect&, std::optional<DisplayID>,
                                         const std::function<std::optional<Rect>(DisplayID)>&) {
                                          return std::optional<Rect>();
                                      }));
    // Still the corner from the call before: declining neither moves the window nor puts it back.
    EXPECT_EQ(window.frameGeometry(), QRect(10, 20, 150, 100));
}

} // namespace
} // namespace orvanta
