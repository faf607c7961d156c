/*
 * Shows the devices view over a model filled by hand and works it with real clicks and keys. Model
 * updates flow into the table or the empty state; the view's buttons and the Delete key flow back
 * through the model's addDevice and remove callbacks, which are recorded here. Removal has a step
 * between: an alert that must be answered before remove is called. The tests look widgets up by
 * object name, so those names are part of what the view must keep.
 */
#include "Orvanta_Host/windows/DevicesView.h"

#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/windows/DateText.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

namespace orvanta {
namespace {

using Row = DevicesModel::Row;

// The id is 65 copies of one byte, so rows with different numbers are different devices and a
// removed id can be recognised. The date is the same for all rows.
Row row(char id, std::string name, std::optional<DeviceKind> kind = DeviceKind::iPhone,
        bool live = false) {
    return Row{Bytes(65, static_cast<std::uint8_t>(id)),
               std::move(name),
               kind,
               Date(std::chrono::seconds(1'736'000'000)),
               "apple · brave · cloud · delta",
               live};
}

struct Fixture {
    Fixture() {
        model.addDevice = [this] { ++adds; };
        model.remove = [this](const Bytes& id) { removed.push_back(id); };
    }

    DevicesView& shown() {
        view.show();
        return view;
    }
    QTableWidget* table() const { return view.findChild<QTableWidget*>(QStringLiteral("devices")); }
    QToolButton* button(const char* name) const {
        return view.findChild<QToolButton*>(QString::fromUtf8(name));
    }
    // The alert is a child of the view, so finding none means that nothing is being asked. With
    // more than one it takes the first found, which is why a closed alert must be gone before the
    // next is looked up.
    QMessageBox* alert() const { return view.findChild<QMessageBox*>(); }
    // Finds a button by its exact label, or gives null when the alert has none with that text.
    QAbstractButton* alertButton(const char* text) const {
        for (auto* button : alert()->buttons())
            if (button->text() == QString::fromUtf8(text))
                return button;
        return nullptr;
    }
    // The texts of the visible labels inside `widget`.
    static QStringList texts(const QWidget& widget) {
        QStringList all;
        for (const auto* label : widget.findChildren<QLabel*>())
            if (label->isVisibleTo(&widget) && !label->text().isEmpty())
                all << label->text();
        return all;
    }
    void deleteKey() { QTest::keyClick(table(), Qt::Key_Delete); }

    // Members are built in the order they are declared: Qt needs the application before any
    // widget, and the view needs the model. They go in the reverse order, so the view is gone
    // before its model.
    QApplication& app = test::guiApp();
    DevicesModel model;
    DevicesView view{model};
    int adds = 0;
    std::vector<Bytes> removed;
};

TEST(DevicesView, AnEmptyListExplainsItselfAndOffersToAdd) {
    Fixture f;
    f.shown();
    auto* empty = f.view.findChild<QWidget*>(QStringLiteral("emptyState"));
    ASSERT_TRUE(empty->isVisible());
    EXPECT_EQ(Fixture::texts(*empty), QStringList{"No devices can reach this computer yet"});
    EXPECT_FALSE(f.button("remove")->isEnabled());
    test::saveShot(f.view, "devices-empty");

    // With nothing selected the Delete key must do as little as the disabled button.
    f.deleteKey();
    EXPECT_EQ(f.alert(), nullptr);

    // Still no rows, but the list can't be verified. The same widget changes its text, so the
    // pointer taken above stays in use.
    f.model.update({}, true);
    EXPECT_EQ(Fixture::texts(*empty),
              QStringList{"This computer's device list can't be checked, so no device can connect. "
                          "Add your devices again."});
    test::saveShot(f.view, "devices-unverifiable");
    // The button in the empty state and the one below the list lead to the same callback, hence
    // two adds.
    QTest::mouseClick(f.view.findChild<QPushButton*>(QStringLiteral("addFirst")), Qt::LeftButton);
    QTest::mouseClick(f.button("add"), Qt::LeftButton);
    EXPECT_EQ(f.adds, 2);
    EXPECT_EQ(f.button("add")->toolTip(), "Add a Device…");
    EXPECT_EQ(f.button("remove")->accessibleName(), "Remove");

    f.model.update({row(1, "Phone")}, false);
    EXPECT_FALSE(empty->isVisible());
}

TEST(DevicesView, RowsShowNamesAsWrittenWithKindDayAndWords) {
    Fixture f;
    // The first row has no known kind and a live session, the second a known kind and none, so
    // each of the two optional parts is seen both present and absent.
    f.model.update({row(1, "<b>x</b>", std::nullopt, true), row(2, "Pad", DeviceKind::iPad)},
                   false);
    f.shown();
    auto* table = f.table();
    ASSERT_EQ(table->rowCount(), 2);
    const auto* first = table->cellWidget(0, 0);
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("name"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(Fixture::texts(*first), (QStringList{"<b>x</b>", "Connected now"}));
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("symbol"))->property("symbol"),
              "ipad.and.iphone");
    const auto* second = table->cellWidget(1, 0);
    EXPECT_EQ(Fixture::texts(*second), QStringList{"Pad"});
    EXPECT_EQ(second->findChild<QLabel*>(QStringLiteral("symbol"))->property("symbol"), "ipad");
    // Column 0 and column 2 hold widgets, while the day in column 1 is an ordinary table item. The
    // expected text uses the same formatter and defaults as the machine running the test.
    EXPECT_EQ(table->item(1, 1)->text().toStdString(),
              DateText::day(Date(std::chrono::seconds(1'736'000'000))));
    auto* words = qobject_cast<QLabel*>(table->cellWidget(1, 2));
    EXPECT_EQ(words->text(), "apple · brave · cloud · delta");
    // The words can be selected with the mouse, so the owner can copy them to compare.
    EXPECT_TRUE(words->textInteractionFlags() & Qt::TextSelectableByMouse);
    test::saveShot(f.view, "devices-rows");

    // The session ended: the next reload takes the line away.
    f.model.update({row(1, "<b>x</b>", std::nullopt, false), row(2, "Pad", DeviceKind::iPad)},
                   false);
    EXPECT_EQ(Fixture::texts(*table->cellWidget(0, 0)), QStringList{"<b>x</b>"});
}

TEST(DevicesView, RemovalAsksFirstAndNamesAreNeverMarkup) {
    Fixture f;
    f.model.update({row(1, "<b>x</b>", DeviceKind::iPhone, true)}, false);
    f.shown();
    f.table()->selectRow(0);
    ASSERT_TRUE(f.button("remove")->isEnabled());
    // The click returns while the alert is still up: the view does not wait inside the handler,
    // and removing() tells that a question is open.
    QTest::mouseClick(f.button("remove"), Qt::LeftButton);
    auto* alert = f.alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Remove <b>x</b>?");
    EXPECT_EQ(
        alert->informativeText(),
        "It can't see or control this computer until it's paired again. <b>x</b> is connected "
        "right now; removing it ends its session. <b>x</b> is the only device with access. "
        "To add another afterwards, you'll need to be at this computer.");
    // Covers the alert's inner labels too, since both its texts contain the device's name.
    for (const auto* label : alert->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    test::saveShot(*alert, "devices-removal-alert");
    ASSERT_TRUE(f.view.removing());

    // Return keeps the device: removal takes a click on Remove.
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_TRUE(f.removed.empty());
    EXPECT_FALSE(f.view.removing());
    // Lets posted events run, deferred deletions among them, before the next alert is opened and
    // looked up.
    QTest::qWait(0);

    f.deleteKey();
    ASSERT_NE(f.alert(), nullptr);
    QTest::keyClick(f.alert(), Qt::Key_Escape);
    EXPECT_TRUE(f.removed.empty());
    EXPECT_FALSE(f.view.removing());
    QTest::qWait(0);

    f.deleteKey();
    ASSERT_NE(f.alert(), nullptr);
    QTest::mouseClick(f.alertButton("Remove"), Qt::LeftButton);
    // The callback gets the id of the row and not its position, and just once: the two refusals
    // before it left no trace.
    EXPECT_EQ(f.removed, std::vector<Bytes>{Bytes(65, 1)});
    EXPECT_FALSE(f.view.removing());
}

TEST(DevicesView, TheSelectionOutlivesReloads) {
    Fixture f;
    f.model.update({row(1, "Phone"), row(2, "Pad")}, false);
    f.shown();
    f.table()->selectRow(1);
    // A new row in front moves Pad from row 1 to row 2. The selection is kept by id, so it follows
    // the device; kept by position it would now point at Phone, and Delete would ask about the
    // wrong one.
    f.model.update({row(3, "Watch"), row(1, "Phone"), row(2, "Pad")}, false);
    ASSERT_EQ(f.view.selection(), Bytes(65, 2));
    EXPECT_EQ(f.table()->selectionModel()->selectedRows().front().row(), 2);

    // Its row has gone: the button stays on, and pressing it asks nothing.
    f.model.update({row(3, "Watch")}, false);
    EXPECT_TRUE(f.button("remove")->isEnabled());
    QTest::mouseClick(f.button("remove"), Qt::LeftButton);
    EXPECT_EQ(f.alert(), nullptr);
}

} // namespace
} // namespace orvanta
