/*
 * Shows the session history as a read-only table, refilled whole each time the model's copy is
 * replaced. `set` stores the new copy and emits `changed`; the view answers with `rebuild`, which
 * on the main thread runs before `set` returns. The view holds the model by reference, so the
 * model has to outlive it. The table and the label for an empty history share the space above the
 * footnote, and `rebuild` shows one or the other.
 */
#include "Orvanta_Host/windows/SessionHistoryView.h"

#include "OrvantaHostCore/history/SessionHistoryTable.h"
#include "Orvanta_Host/windows/DateText.h"
#include "Orvanta_Host/windows/Labels.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvanta {
namespace {

// Indexes of the table's columns; the last entry is their count, 5. The header labels and the
// widths in the constructor follow this order, so a new column goes into all three.
enum HistoryColumn {
    startedColumn,
    historyDeviceColumn,
    fromColumn,
    durationColumn,
    endedColumn,
    historyColumns
};

// The smallest the content may be, in points: room for the five columns.
constexpr QSize historyMinimumContent{640, 280};
// Around the footnote.
constexpr int footnoteInset = 12;

// The item belongs to no one until `setItem` hands it to the table, which then deletes it.
QTableWidgetItem* cell(const std::string& content) {
    return new QTableWidgetItem(qtText(content));
}

} // namespace

void SessionHistoryModel::set(SessionHistory history) {
    history_ = std::move(history);
    emit changed();
}

SessionHistoryView::SessionHistoryView(SessionHistoryModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setWindowTitle(title);
    setMinimumSize(historyMinimumContent);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    table_ = new QTableWidget(0, historyColumns, this);
    table_->setObjectName(QStringLiteral("sessions"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Started"), QStringLiteral("Device"),
                                       QStringLiteral("From"), QStringLiteral("Duration"),
                                       QStringLiteral("Ended")});
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With sorting on, the table could move a row as soon as its first cell is set, and the rest
    // of that entry would land in another row.
    table_->setSortingEnabled(false);
    table_->verticalHeader()->hide();
    auto* header = table_->horizontalHeader();
    header->setMinimumSectionSize(60);
    // The widths each column starts at; the user may widen any of them.
    const int widths[] = {170, 120, 120, 80, 200};
    for (int i = 0; i < historyColumns; ++i)
        header->resizeSection(i, widths[i]);
    // The last column takes whatever width is left: in a table 760 wide, the first four use 490
    // and it gets about 270, not its 200.
    header->setStretchLastSection(true);
    column->addWidget(table_, 1);

    empty_ = new QLabel(qtText(SessionHistoryTable::emptyText), this);
    empty_->setObjectName(QStringLiteral("empty"));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(empty_, 1);

    auto* footnote = new QLabel(qtText(SessionHistoryTable::footnote), this);
    footnote->setObjectName(QStringLiteral("footnote"));
    footnote->setTextFormat(Qt::PlainText);
    footnote->setWordWrap(true);
    footnote->setContentsMargins(footnoteInset, footnoteInset, footnoteInset, footnoteInset);
    QFont small = footnote->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    footnote->setFont(small);
    footnote->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(footnote);

    // With `this` as the context the connection ends with the view, so a model that lives on never
    // calls a deleted one.
    connect(&model_, &SessionHistoryModel::changed, this, [this] { rebuild(); });
    // The model may have been filled before the view existed, its signal unheard, so the first
    // fill is made here.
    rebuild();
}

void SessionHistoryView::rebuild() {
    const auto& entries = model_.history().entries;
    table_->clearContents();
    table_->setRowCount(static_cast<int>(entries.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const auto& entry = entries[static_cast<std::size_t>(row)];
        table_->setItem(row, startedColumn, cell(DateText::dayAndTime(entry.started)));
        table_->setItem(row, historyDeviceColumn, cell(entry.peer));
        auto* from = cell(SessionHistoryTable::fromText(entry));
        from->setToolTip(qtText(SessionHistoryTable::fromHelp(entry)));
        table_->setItem(row, fromColumn, from);
        table_->setItem(row, durationColumn, cell(SessionHistoryTable::durationText(entry)));
        table_->setItem(row, endedColumn, cell(SessionHistoryTable::endText(entry)));
    }
    // A hidden widget takes no room in the layout, so the one shown gets all the space above the
    // footnote.
    table_->setVisible(!entries.empty());
    empty_->setVisible(entries.empty());
}

} // namespace orvanta
