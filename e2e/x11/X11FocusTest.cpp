#include "e2e/LocalNetwork.h"
#include "e2e/x11/PrivateSessionBus.h"

#include "platform/linux/AtspiFocus.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cstdlib>
#include <optional>

#ifndef ORVANTA_TEXT_CLIENT
#error "ORVANTA_TEXT_CLIENT names the test's text client"
#endif

namespace orvanta {
namespace {

// A window with a focused text field, in an app that tells the accessibility bus its objects, on
// the test's X server (tools/x11-session) and a private session bus with its own accessibility
// bus.
class X11FocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no X server: run under tools/x11-session";
        ASSERT_FALSE(bus.address().empty());
        if (!bus.startAccessibilityBus())
            GTEST_SKIP() << "no accessibility bus can be started here";
        // This process reads the focus from the same buses.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        auto environment = bus.environment();
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        client.setProcessEnvironment(environment);
        client.start(ORVANTA_TEXT_CLIENT,
                     {"--title", "Notes", "--text", "Hello. ", "--geometry", "400x120+200+150"});
        ASSERT_TRUE(e2e::waitUntil(
            [&] {
                shown += client.readAllStandardOutput().toStdString();
                return shown.find("text-client: shown") != std::string::npos;
            },
            10));
    }

    void TearDown() override {
        client.terminate();
        client.waitForFinished(2000);
    }

    e2e::PrivateSessionBus bus;
    QProcess client;
    std::string shown;
    // The test's X server shows one monitor at scale 1: points are pixels.
    AtspiFocus focus{[](Point p) { return std::optional<Point>(p); },
                     [](Point p) { return std::optional<Point>(p); }};
};

TEST_F(X11FocusTest, TheFocusedFieldIsReadFromTheAccessibilityBus) {
    std::optional<FocusFacts> facts;
    // The app registers with the bus a moment after its window shows.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            facts = focus.readFocusFacts(Point{-1e9, -1e9});
            return facts && facts->role == "AXTextField";
        },
        10))
        << (facts ? facts->role : "no facts");
    EXPECT_EQ(facts->subrole, std::nullopt);
    EXPECT_EQ(facts->app, "orvanta-text-client");
    ASSERT_TRUE(facts->frame);
    const Rect field = *facts->frame;
    EXPECT_GE(field.minX(), 200);
    EXPECT_GE(field.minY(), 150);
    EXPECT_LE(field.maxX(), 600);
    EXPECT_LE(field.maxY(), 270);
    EXPECT_GE(field.size.width, 100);
    EXPECT_EQ(focus.focusedCharacterCount(), 7);

    // A click into the field: the object under it is the field, and its caret follows ". ".
    const Point inside{field.minX() + field.size.width / 2, field.minY() + field.size.height / 2};
    facts = focus.readFocusFacts(inside);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->clickApp, "orvanta-text-client");
    EXPECT_EQ(facts->clickRole, "AXTextField");
    EXPECT_EQ(facts->startsSentence, true);
    EXPECT_EQ(TextFocusRule::afterClick(facts, inside), TextFocusAnswer::open(TextFieldKind::text));
}

} // namespace
} // namespace orvanta
