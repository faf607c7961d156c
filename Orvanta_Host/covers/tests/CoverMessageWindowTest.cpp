/*
 * Works the real message window through its widgets, with simulated keys, and checks the effect on
 * both the field and the shared settings. The window appears on the first show(), and its field,
 * counter and toggle are then found among its children. Stored text may differ from the field,
 * since the settings clean what was typed.
 */
#include "Orvanta_Host/covers/CoverMessageWindow.h"

#include "Orvanta_Host/testing/GuiTestApp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace orvanta {
namespace {

// The members are built before the constructor's body calls guiApp, so this order works only while
// CoverMessageWindow makes no widget until show().
struct MessageWindowFixture {
    MessageWindowFixture() {
        test::guiApp();
        observation = settings->observe([this] { ++announced; });
    }

    // Both lookups go through window(), which is null until the first show(), so a test has to
    // call show() before using them.
    QLineEdit* field() const { return window.window()->findChild<QLineEdit*>(); }
    QString counter() const {
        return window.window()->findChild<QLabel*>(QStringLiteral("counter"))->text();
    }

    std::shared_ptr<CoverSettings::MemoryStore> store =
        std::make_shared<CoverSettings::MemoryStore>();
    std::shared_ptr<CoverSettings> settings = std::make_shared<CoverSettings>(store);
    CoverMessageWindow window{settings};
    int announced = 0;
    CoverSettings::Observation observation;
};

TEST(CoverMessageWindow, IsMadeOnFirstShowAndKeptWithItsForm) {
    MessageWindowFixture f;
    EXPECT_EQ(f.window.window(), nullptr);
    f.window.show();
    QWidget* made = f.window.window();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->windowTitle(), "Cover Message");
    EXPECT_EQ(made->width(), 460);
    // Equal minimum and maximum sizes are how Qt fixes a window's size: it can't be resized by its
    // edges.
    EXPECT_EQ(made->minimumSize(), made->maximumSize());
    // Titled and closable only: no minimise or maximise button, and a minimise asked for by
    // the window manager all the same is undone.
    EXPECT_EQ(made->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
              Qt::WindowFlags());
    EXPECT_TRUE(made->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(made->windowFlags().testFlag(Qt::WindowTitleHint));
    made->setWindowState(Qt::WindowMinimized);
    // The state is put back through the event loop, so the test has to wait for it and can't check
    // straight after the request.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !made->isMinimized(); }, 5000));
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(f.field()->text(), "");
    EXPECT_EQ(f.field()->placeholderText(), "Working remotely today");

    QStringList texts;
    for (const auto* label : made->findChildren<QLabel*>())
        texts << label->text();
    for (const char* text :
         {"Your message", "Message",
          "Shown on this computer's screens while a device uses it — anyone here can read it.",
          "0/80"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(made->findChild<QCheckBox*>()->text(), "Show Orvanta highlights");
    test::saveShot(*made, "cover-message-window");

    QTest::keyClicks(f.field(), "Away");
    made->close();
    EXPECT_FALSE(made->isVisible());
    f.window.show();
    // The same pointer shows that closing only hid the window; one made anew would also have to
    // bring back "Away" from the settings.
    EXPECT_EQ(f.window.window(), made);
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(f.field()->text(), "Away");
}

TEST(CoverMessageWindow, EachKeystrokeIsStoredAndAnnouncedOnce) {
    MessageWindowFixture f;
    f.window.show();
    QTest::keyClicks(f.field(), "Back  at 3");
    // "Back  at 3" is ten keys and ten announcements: the blanks count too, even the second one in
    // a row, which the cleaned message drops.
    EXPECT_EQ(f.announced, 10);
    EXPECT_EQ(f.settings->message(), "Back at 3");
    EXPECT_EQ(f.field()->text(), "Back  at 3");
    EXPECT_EQ(f.counter(), "10/80");
}

TEST(CoverMessageWindow, FieldNeverHoldsMoreThanEightyCharacters) {
    MessageWindowFixture f;
    f.window.show();
    QTest::keyClicks(f.field(), QString(85, u'x'));
    // Of 85 keys the last five change nothing in the field, and the counter and the settings stop
    // at 80 with it.
    EXPECT_EQ(f.field()->text(), QString(80, u'x'));
    EXPECT_EQ(f.counter(), "80/80");
    EXPECT_EQ(f.settings->message(), std::string(80, 'x'));
}

TEST(CoverMessageWindow, ToggleWritesTheHighlightsChoice) {
    MessageWindowFixture f;
    // Written after the window object exists but before its first show, so the toggle must take
    // the stored choice when the window is made.
    f.store->setText(CoverSettings::highlightsKey, "false");
    f.window.show();
    auto* toggle = f.window.window()->findChild<QCheckBox*>();
    EXPECT_FALSE(toggle->isChecked());
    // Space is the key that flips a focused checkbox, so this goes the way a keyboard user's
    // change does.
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(f.settings->highlights());
    EXPECT_EQ(f.announced, 1);
}

} // namespace
} // namespace orvanta
