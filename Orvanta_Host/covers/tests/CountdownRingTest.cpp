/*
 * Drives a CountdownRing through showCountdown and checks what a viewer and a screen reader get
 * from it: the labels or the check mark, the spoken name, the progress value and the moving
 * stroke. The helpers look at the ring's child widgets from outside, so they rely on its texts
 * being QLabels and its check mark being another kind of widget. Each test calls guiApp before it
 * makes a ring, as Qt needs an application object before the first widget.
 */
#include "Orvanta_Host/covers/CountdownRing.h"

#include "OrvantaKit/testing/Slowdown.h"
#include "Orvanta_Host/testing/GuiTestApp.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QLabel>
#include <QTest>

namespace orvanta {
namespace {

struct Shown {
    int seconds;
    QString number; // empty when hidden
    QString unit;
    bool check;
    QString spoken;
};

// Gives the text back only when a visible label holds exactly that text, else an empty string, so
// one comparison covers both shown and hidden. isVisibleTo tells whether the label would show if
// the ring did; plain isVisible would be false for a ring that was never shown.
QString visibleText(const CountdownRing& ring, const QString& of) {
    for (const auto* label : ring.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&ring) && label->text() == of)
            return of;
    }
    return {};
}

// Takes a visible child that is not a label for the check mark, so another visible non-label child
// in the ring would make this true during a countdown too.
bool checkShown(const CountdownRing& ring) {
    for (const auto* child : ring.findChildren<QWidget*>()) {
        if (!qobject_cast<const QLabel*>(child) && child->isVisibleTo(&ring))
            return true;
    }
    return false;
}

TEST(CountdownRing, ShowsTheSecondsOrACheckMark) {
    test::guiApp();
    const std::vector<Shown> cases = {
        {6, "6", "seconds", false, "Putting your windows back, about 6 seconds left"},
        {1, "1", "second", false, "Putting your windows back, about 1 second left"},
        {0, "", "", true, "Your windows are back"},
    };
    CountdownRing ring;
    for (const auto& shown : cases) {
        ring.showCountdown(shown.seconds, false, 0.5);
        const QString number = QString::number(shown.seconds);
        EXPECT_EQ(visibleText(ring, number), shown.number) << shown.seconds;
        // At zero there is no unit to look for, so "seconds" is searched and must not be found; a
        // search for the empty text would give an empty string whatever was showing.
        EXPECT_EQ(visibleText(ring, shown.unit.isEmpty() ? "seconds" : shown.unit), shown.unit)
            << shown.seconds;
        EXPECT_EQ(checkShown(ring), shown.check) << shown.seconds;
        EXPECT_EQ(ring.accessibleName(), shown.spoken);
    }
}

TEST(CountdownRing, IsAProgressIndicatorToScreenReaders) {
    test::guiApp();
    CountdownRing ring;
    ring.showCountdown(4, false, 0.25);
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(&ring);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->role(), QAccessible::ProgressBar);
    ASSERT_NE(seen->valueInterface(), nullptr);
    EXPECT_EQ(seen->valueInterface()->currentValue().toDouble(), 0.25);
    EXPECT_EQ(seen->valueInterface()->maximumValue().toDouble(), 1.0);
}

TEST(CountdownRing, StrokeMovesOverTheRefreshIntervalOnlyWhenAnimated) {
    test::guiApp();
    CountdownRing ring;
    EXPECT_EQ(ring.sizeHint(), QSize(136, 136));
    ring.showCountdown(3, false, 0.4);
    EXPECT_EQ(ring.drawnProgress(), 0.4);

    ring.showCountdown(2, true, 0.8);
    // Read straight after the call, the stroke must still be short of 0.8; only the event loop run
    // by the wait below lets it arrive there.
    EXPECT_LT(ring.drawnProgress(), 0.8);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ring.drawnProgress() == 0.8; },
                                static_cast<int>(testing::scaledMs(1).count())));

    ring.resize(ring.sizeHint());
    ring.showCountdown(2, false, 0.6);
    test::saveShot(ring, "countdown-ring");
}

} // namespace
} // namespace orvanta
