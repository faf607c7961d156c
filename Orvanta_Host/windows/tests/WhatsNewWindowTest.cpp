/*
 * Drives the release notes window as a user sees it, reading labels by their object names instead
 * of asking the window for its data. Each test builds a fixture from markdown, which shows the
 * window at once and counts how often the notes are loaded. The last test does the same with the
 * notes built into the program. Several tests also save a picture of the window.
 */
#include "Orvanta_Host/windows/WhatsNewWindow.h"

#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/windows/AppResources.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace orvanta {
namespace {

// Keeps the window and its notes together for one test. The loader captures this, so a fixture
// must stay where it was built.
struct WhatsNewFixture {
    explicit WhatsNewFixture(std::string markdown)
        : window(
              [this, markdown] {
                  ++loads;
                  return ReleaseNotes::parse(markdown);
              },
              "42") {
        // Qt needs its application object before the first QWidget is made, so this precedes
        // show(). The window member is already constructed by then.
        test::guiApp();
        window.show();
    }

    QWidget& shown() const { return *window.window(); }
    // The texts of the labels named `name`, in order.
    QStringList texts(const char* name) const {
        // Stays empty when no label has that name, which the tests use to check that nothing is
        // listed.
        QStringList all;
        for (const auto* label : shown().findChildren<QLabel*>(QString::fromUtf8(name)))
            all << label->text();
        return all;
    }
    bool saysEmpty() const {
        // A missing label counts as not saying so. isVisible() also needs the window itself to be
        // on screen, so the answer holds only while it is shown.
        const auto* empty = shown().findChild<QLabel*>(QStringLiteral("empty"));
        return empty && empty->isVisible() && empty->text() == "No release notes";
    }

    // Declared before window so that the count is already zero when the window receives the loader
    // that raises it.
    int loads = 0;
    WhatsNewWindow window;
};

TEST(WhatsNewWindow, ShowsReleasesWithTheirChangesByKind) {
    WhatsNewFixture f("## [Unreleased]\n"
              "### Fixed\n- A crash on quit\n"
              "### New\n- Devices with Access\n"
              "## [1.0] - 2025-5-1\n"
              "### Changed\n- dropped\n"
              "### Improved\n- Faster start\n"
              "## [0.9]\n"
              "### New\n");
    EXPECT_EQ(f.shown().windowTitle(), "What's New in Orvanta");
    EXPECT_EQ(f.shown().size(), QSize(560, 520));
    // 0.9 has a kind heading but no change under it, so it gets no title.
    EXPECT_EQ(f.texts("title"), (QStringList{"Not Yet Released", "Version 1.0"}));
    // A date the heading doesn't give in full is no date: no subtitle at all.
    EXPECT_EQ(f.texts("subtitle"), (QStringList{"In this build (42)", ""}));
    // The labels of all releases come as one list: the first two belong to the unreleased section,
    // the third to 1.0. "Changed" has no label, and its line is missing from the changes below.
    EXPECT_EQ(f.texts("kind"), (QStringList{"✦ New", "⚒ Fixed", "↑ Improved"}));
    EXPECT_EQ(f.texts("change"),
              (QStringList{"Devices with Access", "A crash on quit", "Faster start"}));
    EXPECT_FALSE(f.saysEmpty());
    test::saveShot(f.shown(), "whats-new");
}

TEST(WhatsNewWindow, NoReleasesSaySo) {
    // The temporary fixture lives to the end of the statement, so its widgets still exist while
    // saysEmpty() reads them.
    EXPECT_TRUE(WhatsNewFixture("").saysEmpty());
    // A change above the first release heading belongs to no release, so the notes count as empty.
    EXPECT_TRUE(WhatsNewFixture("### New\n- before any release\n").saysEmpty());
    // A release without changes is not listed, but it is a release: no such line.
    WhatsNewFixture headingsOnly("## [2.0]\n### New\n");
    EXPECT_FALSE(headingsOnly.saysEmpty());
    EXPECT_TRUE(headingsOnly.texts("title").isEmpty());
    WhatsNewFixture empty("");
    test::saveShot(empty.shown(), "whats-new-empty");
}

TEST(WhatsNewWindow, ReadsTheNotesOnceAndKeepsTheWindow) {
    WhatsNewFixture f("## [1.0]\n### New\n- x\n");
    QWidget* made = f.window.window();
    // Closing must only hide the widget. If it deleted it, the pointer kept in made would dangle
    // in the checks below.
    made->close();
    f.window.show();
    EXPECT_EQ(f.window.window(), made);
    EXPECT_TRUE(made->isVisible());
    // Two calls of show() share one load, so the notes are kept along with the widget.
    EXPECT_EQ(f.loads, 1);
}

TEST(WhatsNewWindow, CodeShowsAsCodeAndTheRestAsWritten) {
    WhatsNewFixture f("## [1.0]\n### New\n- At the console (`--console`) <b>not bold</b> & more\n");
    const auto* line = f.shown().findChild<QLabel*>(QStringLiteral("change"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->textFormat(), Qt::RichText);
    // The label is rich text, so markup in the notes has to be escaped or Qt would render it. Only
    // the pair of backticks turns into a tag.
    EXPECT_EQ(line->text(), "At the console (<code>--console</code>) &lt;b&gt;not bold&lt;/b&gt; "
                            "&amp; more");
    // A screen reader gets plain text: the backticks are gone, and nothing is escaped.
    EXPECT_EQ(line->accessibleName(), "At the console (--console) <b>not bold</b> & more");
    test::saveShot(f.shown(), "whats-new-code");
}

TEST(WhatsNewWindow, TheProgramCarriesItsReleaseNotes) {
    const auto notes = AppResources::releaseNotes();
    ASSERT_FALSE(notes.releases.empty());
    // The window would silently leave out a release without changes, so the shipped notes may not
    // contain one.
    for (const auto& release : notes.releases)
        EXPECT_FALSE(release.changes.empty()) << release.version;
    WhatsNewFixture shipped(AppResources::text(AppResources::releaseNotesFile));
    test::saveShot(shipped.shown(), "whats-new-shipped");
}

} // namespace
} // namespace orvanta
