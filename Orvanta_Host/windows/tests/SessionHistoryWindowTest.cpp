/*
 * Shows hand-made session histories and reads the table back cell by cell. show() makes the window
 * on first use, fills it and brings it up; refresh() passes on a newer history but counts only
 * while the window is visible. The model keeps the history last accepted, which is how the tests
 * see whether a refresh was taken.
 */
#include "Orvanta_Host/windows/SessionHistoryWindow.h"

#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/windows/DateText.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

namespace orvanta {
namespace {

using End = SessionHistory::End;

const Date started = Date(std::chrono::seconds(1'736'000'000));

// Builds one session that started at the fixed time. The number of seconds matters only for a
// session with a known end, and its fraction is dropped.
SessionHistory::Entry entry(std::string peer, std::optional<std::string> address,
                            std::optional<End> end, double seconds = 0,
                            std::optional<std::string> by = std::nullopt) {
    SessionHistory::Entry made;
    made.id = "ID";
    made.peer = std::move(peer);
    made.address = std::move(address);
    made.started = started;
    made.end = end;
    // A running session has no end yet, and for one that ended unexpectedly the time is not known.
    // Both are left without one, and the table shows a dash for the duration.
    if (end && *end != End::unexpected)
        made.ended = started + std::chrono::seconds(static_cast<int>(seconds));
    made.by = std::move(by);
    return made;
}

struct Fixture {
    // The window member is built before this body runs. That works because it makes no widget
    // until it is first shown.
    Fixture() { test::guiApp(); }

    // Only valid after show(): before that window() is null.
    QTableWidget* table() const {
        return window.window()->findChild<QTableWidget*>(QStringLiteral("sessions"));
    }
    QStringList row(int at) const {
        QStringList cells;
        for (int column = 0; column < table()->columnCount(); ++column)
            cells << table()->item(at, column)->text();
        return cells;
    }
    QLabel* label(const char* name) const {
        return window.window()->findChild<QLabel*>(QString::fromUtf8(name));
    }

    SessionHistoryWindow window;
};

TEST(SessionHistoryWindow, ShowsEachSessionAsTheTableSaysIt) {
    Fixture f;
    SessionHistory history;
    // Each entry covers a different case. 3900 seconds become 1 h 5 min, while 59 stay in seconds.
    // A replaced session names the device that took over when it is known. Private and link-local
    // addresses read as this network; the public one is shown as it is.
    history.entries = {
        entry("Phone", "192.168.1.20", std::nullopt),
        entry("<b>Pad</b>", "203.0.113.9", End::unexpected),
        entry("Mac", std::nullopt, End::replaced, 3900),
        entry("Watch", "10.0.0.2", End::replaced, 12, "Phone"),
        entry("Phone", "fe80::1", End::lost, 59),
    };
    f.window.show(history);
    auto* table = f.table();
    ASSERT_TRUE(table->isVisible());
    EXPECT_FALSE(f.label("empty")->isVisible());
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers << table->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers, (QStringList{"Started", "Device", "From", "Duration", "Ended"}));
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);
    // Sorting stays off so that the rows keep the order of the history.
    EXPECT_FALSE(table->isSortingEnabled());

    // Formatted with the same defaults as the window uses, so the test holds in whatever locale
    // and zone it runs.
    const QString when = QString::fromStdString(DateText::dayAndTime(started));
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(f.row(0), (QStringList{when, "Phone", "This network", "—", "In progress"}));
    // The cell says only that it was this network, so the address itself is kept in the tooltip.
    // Without an address, as in row 2, the tooltip is empty.
    EXPECT_EQ(table->item(0, 2)->toolTip(), "192.168.1.20");
    EXPECT_EQ(f.row(1),
              (QStringList{when, "<b>Pad</b>", "203.0.113.9", "—", "Ended unexpectedly"}));
    EXPECT_EQ(f.row(2), (QStringList{when, "Mac", "—", "1 h 5 min", "Another device took over"}));
    EXPECT_EQ(table->item(2, 2)->toolTip(), "");
    EXPECT_EQ(f.row(3), (QStringList{when, "Watch", "This network", "12 s", "Phone took over"}));
    EXPECT_EQ(f.row(4), (QStringList{when, "Phone", "This network", "59 s", "Connection lost"}));
    EXPECT_EQ(f.label("footnote")->text(),
              "Kept on this computer for 30 days and never sent anywhere. Device names are as each "
              "device reports them.");
    test::saveShot(*f.window.window(), "session-history");
}

TEST(SessionHistoryWindow, AnEmptyHistorySaysSo) {
    Fixture f;
    SessionHistory unreadable;
    // A history that could not be read looks just like an empty one to the owner.
    unreadable.unreadable = true;
    f.window.show(unreadable);
    EXPECT_FALSE(f.table()->isVisible());
    ASSERT_TRUE(f.label("empty")->isVisible());
    EXPECT_EQ(f.label("empty")->text(), "No sessions in the last 30 days.");
    // Nothing tells of older sessions the file may hold.
    QStringList shown;
    for (const auto* label : f.window.window()->findChildren<QLabel*>())
        if (label->isVisible())
            shown << label->objectName();
    // Comparing the whole list of visible labels means that any extra notice would fail the test.
    EXPECT_EQ(shown, (QStringList{"empty", "footnote"}));
    test::saveShot(*f.window.window(), "session-history-empty");
}

TEST(SessionHistoryWindow, OneWindowFollowingTheHistoryOnlyWhileShown) {
    Fixture f;
    SessionHistory one;
    one.entries = {entry("Phone", std::nullopt, End::lost, 5)};
    SessionHistory two = one;
    // The running session goes in front, so the two histories differ in length and a row count
    // tells which one is shown.
    two.entries.insert(two.entries.begin(), entry("Pad", std::nullopt, std::nullopt));

    // Before the owner opens it, nothing is made.
    f.window.refresh(two);
    EXPECT_EQ(f.window.window(), nullptr);

    f.window.show(one);
    auto* made = f.window.window();
    EXPECT_EQ(made->windowTitle(), "Session History");
    EXPECT_EQ(made->size(), QSize(760, 420));
    f.window.refresh(two);
    EXPECT_EQ(f.table()->rowCount(), 2);

    made->close();
    f.window.refresh(one);
    // While closed the window ignores the refresh: the table still has two rows, and the model
    // still holds the longer history.
    EXPECT_EQ(f.table()->rowCount(), 2);
    EXPECT_EQ(f.window.model().history(), two);

    // Opening it again takes the history given now, so what was missed while hidden does no harm.
    f.window.show(one);
    EXPECT_EQ(f.window.window(), made);
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(f.table()->rowCount(), 1);
}

} // namespace
} // namespace orvanta
