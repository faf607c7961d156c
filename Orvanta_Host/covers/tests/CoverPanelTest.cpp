/*
 * Builds cover panels in two ways and checks their texts, look, highlights and removal. Most tests
 * construct a CoverPanel directly from a request and the settings; those about window behaviour,
 * the lock screen's answers or lifetime go through coverPanelMaker, which puts the panel on show
 * and returns a handle that owns its stay. What the settings hold when a panel is made decides its
 * message and whether highlights appear, so tests change them first.
 */
#include "Orvanta_Host/covers/CoverPanel.h"

#include "Orvanta_Host/covers/CountdownRing.h"
#include "Orvanta_Host/covers/GradientLabel.h"
#include "Orvanta_Host/testing/GuiTestApp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace orvanta {
namespace {

struct PanelFixture {
    PanelFixture() { test::guiApp(); }

    // The screen is copied into the request, so a test that wants another size must set it before
    // this call. The disconnect action counts in this fixture, which therefore has to outlive the
    // panels made with it.
    CoverPanelRequest request(std::string inUse = CoverPanelRequest::inUseBy("Ann's iPad")) {
        return {screen, std::move(inUse), "Disconnect", [this] { ++disconnects; }, false};
    }

    // The panel the maker put on show for the request.
    CoverPanel* make(CoverPanelRequest request, std::unique_ptr<CoverPanelHandle>& handle,
                     HostEnvironment::LockScreen lock = {}) {
        // The maker returns only a handle, so the panel is found by comparing the top-level
        // widgets before and after. The first new one is taken; the result is null if there is
        // none or if it is not a CoverPanel.
        const auto before = QApplication::topLevelWidgets();
        handle = coverPanelMaker(settings, std::move(lock))(std::move(request));
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (!before.contains(widget))
                return dynamic_cast<CoverPanel*>(widget);
        }
        return nullptr;
    }

    // A missing label and an empty one both give an empty string, so tests for absence use
    // findChild instead.
    static QString label(const QWidget& panel, const char* name) {
        const auto* found = panel.findChild<QLabel*>(QString::fromUtf8(name));
        return found ? found->text() : QString();
    }

    Rect screen{{0, 0}, {1280, 800}};
    std::shared_ptr<CoverSettings::MemoryStore> store =
        std::make_shared<CoverSettings::MemoryStore>();
    std::shared_ptr<CoverSettings> settings = std::make_shared<CoverSettings>(store);
    int disconnects = 0;
};

TEST(CoverPanel, ShowsTheMessageWhoUsesTheMacAndDisconnect) {
    PanelFixture f;
    f.settings->setMessage("Back at\n3 pm");
    CoverPanel panel(f.request(), *f.settings);
    // The panel takes its place and size from the request's screen, not from a monitor Qt knows.
    EXPECT_EQ(panel.geometry(), QRect(0, 0, 1280, 800));
    // The line break in the message has become a blank, so the cover shows it as one line of text.
    EXPECT_EQ(PanelFixture::label(panel, "message"), "Back at 3 pm");
    EXPECT_EQ(PanelFixture::label(panel, "inUse"), "This computer is in use from Ann's iPad.");
    // A build without a web address shows no address line at all.
    EXPECT_TRUE(CoverPanel::webAddress.isEmpty());
    EXPECT_EQ(panel.findChild<QLabel*>("footer"), nullptr);
    EXPECT_EQ(panel.findChildren<QPushButton*>().size(), 1);
    EXPECT_EQ(panel.findChild<QPushButton*>()->text(), "Disconnect");
    EXPECT_EQ(panel.countdown(), nullptr);
    QStringList texts;
    for (const auto* label : panel.findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Orvanta"));

    panel.showHighlight(0);
    panel.show();
    test::saveShot(panel, "cover-panel");
}

// On the black cover the button stands out as a rounded grey one with light text, never as a
// plain white rectangle.
TEST(CoverPanel, TheDisconnectButtonIsARoundedDarkButtonWithLightText) {
    PanelFixture f;
    CoverPanel panel(f.request(), *f.settings);
    panel.show();
    const auto* button = panel.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    const QImage picture = panel.grab().toImage();
    // The button's frame is put in the panel's coordinates because the picture is of the whole
    // panel; the lambda below then takes positions counted from the button's corner.
    const QRect frame(button->mapTo(&panel, QPoint(0, 0)), button->size());
    const auto at = [&](int x, int y) { return picture.pixelColor(frame.x() + x, frame.y() + y); };
    // Inside, beside the title: a grey lighter than the cover, far from white.
    const QColor inside = at(4, frame.height() / 2);
    EXPECT_GT(inside.lightness(), 10);
    EXPECT_LT(inside.lightness(), 100);
    // Its corner is rounded off: the cover's black shows there.
    EXPECT_LT(at(0, 0).lightness(), 10);
    // The title is lighter than the button.
    int lightest = 0;
    // The title crosses the middle row, so the brightest pixel there belongs to its letters. The
    // button itself stays under 100 as checked above, which makes anything over 150 text.
    for (int x = 0; x < frame.width(); ++x)
        lightest = std::max(lightest, at(x, frame.height() / 2).lightness());
    EXPECT_GT(lightest, 150);
}

TEST(CoverPanel, ShowsOutsideTextAsItIs) {
    PanelFixture f;
    f.settings->setMessage("<b>bold</b>");
    CoverPanel panel(f.request(CoverPanelRequest::inUseBy("<i>x</i>")), *f.settings);
    for (const auto* label : panel.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            // A QLabel left at its default format guesses from the text and would draw
            // "<b>bold</b>" as bold type; plain text keeps the tags visible as typed.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_EQ(PanelFixture::label(panel, "message"), "<b>bold</b>");
    EXPECT_EQ(PanelFixture::label(panel, "inUse"), "This computer is in use from <i>x</i>.");
    EXPECT_EQ(CoverPanelRequest::inUseBy(std::nullopt),
              "This computer is in use from another device.");
}

TEST(CoverPanel, WithoutAMessageTheTextsAreTheInUseLineAndTheButton) {
    PanelFixture f;
    CoverPanel panel(f.request(), *f.settings);
    // Without a message the label isn't made at all, rather than left empty and taking up room.
    EXPECT_EQ(panel.findChild<QLabel*>("message"), nullptr);
    EXPECT_EQ(PanelFixture::label(panel, "inUse"), "This computer is in use from Ann's iPad.");
    EXPECT_NE(panel.findChild<QPushButton*>(), nullptr);
}

TEST(CoverPanel, PutBackPanelShowsTheRingInPlaceOfTheButton) {
    PanelFixture f;
    // This request carries no action and no button title, and that is what brings the ring instead
    // of the button.
    CoverPanel panel(CoverPanelRequest::putBack(f.screen), *f.settings);
    EXPECT_EQ(PanelFixture::label(panel, "inUse"), "Putting your windows back…");
    EXPECT_NE(panel.countdown(), nullptr);
    EXPECT_TRUE(panel.findChildren<QPushButton*>().isEmpty());
    panel.disconnectTapped(); // no action: nothing happens

    panel.countdown()->showCountdown(5, false, 0.3);
    panel.show();
    test::saveShot(panel, "cover-panel-put-back");
}

TEST(CoverPanel, FirstClickOnAnInactivePanelPressesDisconnect) {
    PanelFixture f;
    std::unique_ptr<CoverPanelHandle> handle;
    auto* panel = f.make(f.request(), handle);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // The panel is on show but not active, which is the state a cover is in when someone walks up
    // to it; the click below must work without a first one to activate it.
    EXPECT_NE(QApplication::activeWindow(), panel);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    const auto flags = panel->windowFlags();
    EXPECT_TRUE(flags.testFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint));

    QTest::mouseClick(panel->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_EQ(f.disconnects, 1);
}

TEST(CoverPanel, TheLongestMessageIsWrappedWholeOnASmallMonitor) {
    PanelFixture f;
    // Set before f.request() copies it, so the panel is laid out for the smaller monitor.
    f.screen = Rect{{0, 0}, {1024, 768}};
    // Eighty characters, as many as the form takes.
    const std::string message =
        "Back at three: please do not unplug anything or move the mouse on this desk, ok?";
    // Guards the test itself: a reworded message of another length would no longer try the form's
    // limit.
    ASSERT_EQ(message.size(), 80u);
    f.settings->setMessage(message);
    CoverPanel panel(f.request(), *f.settings);
    panel.show();
    const auto* label = panel.findChild<QLabel*>("message");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), message);
    // Within the panel, and tall enough for every line it wraps to.
    const QRect shown(label->mapTo(&panel, QPoint(0, 0)), label->size());
    EXPECT_TRUE(panel.rect().contains(shown)) << shown.x() << "," << shown.width();
    // heightForWidth gives the height the wrapped text needs at the width the label really got, so
    // a smaller label would cut off its last line.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // At least two line heights, which proves that the message did wrap and the checks above
    // weren't met by a single line.
    EXPECT_GT(label->height(), 2 * label->fontMetrics().height() - 1);
    // The line under it starts below it.
    const auto* inUse = panel.findChild<QLabel*>("inUse");
    EXPECT_GE(inUse->mapTo(&panel, QPoint(0, 0)).y(), shown.bottom());
    test::saveShot(panel, "cover-panel-1024x768-long-message");
}

TEST(CoverPanel, OnlyTheHighlightsThisDesktopKeepsGoRound) {
    PanelFixture f;
    // With both answers false, two of the six lines drop out, so eight indexes go round the
    // remaining four exactly twice.
    CoverPanel panel(f.request(), *f.settings, CoverMessage::shownHighlights(false, false));
    QStringList seen;
    for (int index = 0; index < 8; ++index) {
        panel.showHighlight(index);
        seen << panel.highlight()->line();
    }
    EXPECT_EQ(seen.size(), 8);
    EXPECT_FALSE(seen.contains("Unlock this computer from your device."));
    EXPECT_FALSE(seen.contains("Locks the moment you disconnect."));
    // Four lines, each in the colours of its own place.
    EXPECT_EQ(seen[0], seen[4]);
    // Index 3 is the last of the four lines left but the sixth of the full list, so it keeps
    // palettes[5] and doesn't take palettes[3].
    panel.showHighlight(3);
    EXPECT_EQ(panel.highlight()->line(), "This computer's sound comes along.");
    EXPECT_EQ(panel.highlight()->colours(), CoverPanel::palettes[5]);

    // The maker asks the desktop as it makes each panel.
    HostEnvironment::LockScreen lock;
    // Only the unlock line is refused here. It stood before "Locks the moment you disconnect.",
    // which moves up from index 4 to index 3.
    lock.unlockOffered = [] { return false; };
    std::unique_ptr<CoverPanelHandle> handle;
    auto* made = f.make(f.request(), handle, lock);
    ASSERT_NE(made, nullptr);
    made->showHighlight(3);
    EXPECT_EQ(made->highlight()->line(), "Locks the moment you disconnect.");
}

TEST(CoverPanel, HighlightIndexGoesRoundTheLinesAndPalettes) {
    PanelFixture f;
    CoverPanel panel(f.request(), *f.settings);
    struct Case {
        int index;
        const char* line;
        std::size_t palette;
    };
    // Six lines go round: 7 becomes 1, 4 stays, and -1 becomes 5. The negative case matters
    // because C++'s % alone would give -1, an index outside the list.
    const std::vector<Case> cases = {
        {7, "Every window at your device's own shape, sharp.", 1},
        {4, "Locks the moment you disconnect.", 4},
        {-1, "This computer's sound comes along.", 5},
    };
    for (const auto& c : cases) {
        panel.showHighlight(c.index);
        EXPECT_EQ(panel.highlight()->line(), QString::fromUtf8(c.line)) << c.index;
        EXPECT_EQ(panel.highlight()->colours(), CoverPanel::palettes[c.palette]) << c.index;
        EXPECT_EQ(panel.highlight()->accessibleName(), QString::fromUtf8(c.line));
    }
    EXPECT_EQ(CoverPanel::palettes[1].size(), 3u);
    EXPECT_FALSE(panel.highlight()->isHidden());

    // Changed after the first panel was made, so a second one is needed to see the effect.
    // isHidden tells a label hidden on purpose from one whose panel was simply never shown, which
    // isVisible would not.
    f.settings->setHighlights(false);
    CoverPanel without(f.request(), *f.settings);
    EXPECT_TRUE(without.highlight()->isHidden());
}

TEST(CoverPanel, NewHighlightFadesInUnlessMotionIsReduced) {
    PanelFixture f;
    CoverPanel panel(f.request(), *f.settings);
    // This switch belongs to the whole application, not to the panel, so the test sets it for each
    // half and doesn't depend on the desktop's own setting.
    QApplication::setEffectEnabled(Qt::UI_General, true);
    panel.showHighlight(0);
    EXPECT_FALSE(panel.highlight()->fading()); // the first line just appears
    // The fade needs a line to come from: index 1 follows index 0 on the same panel, so this is
    // the first change that can fade.
    panel.showHighlight(1);
    EXPECT_TRUE(panel.highlight()->fading());

    QApplication::setEffectEnabled(Qt::UI_General, false);
    panel.showHighlight(2);
    EXPECT_FALSE(panel.highlight()->fading());
}

TEST(CoverPanel, DroppingTheHandleTakesThePanelAwayEvenFromItsOwnButton) {
    PanelFixture f;
    std::unique_ptr<CoverPanelHandle> handle;
    auto request = f.request();
    // Replaces the counting action with one that drops the handle, so the panel is taken away
    // while its own button is still handling the click.
    request.disconnect = [&] { handle.reset(); };
    // A QPointer turns null when its widget is deleted, which lets the test ask about the panel
    // after it is gone.
    QPointer<CoverPanel> panel = f.make(std::move(request), handle);
    ASSERT_TRUE(panel);

    QTest::mouseClick(panel->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_EQ(handle, nullptr);
    // The panel disappears at once but isn't deleted yet: deleting it here would destroy the
    // button in the middle of its click.
    EXPECT_FALSE(panel->isVisible());
    // Deferred deletions normally wait for the event loop, which this test doesn't run, so they
    // are delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull());
}

} // namespace
} // namespace orvanta
