/*
 * Builds the devices window's content and keeps it in step with the model. Each change in the
 * model refills the whole table, and the selection is restored by device id, not by row number.
 * Removal starts from the remove button or a key press in the table, finds the selected id in the
 * model and opens an alert; the model's remove callback runs when its Remove button is clicked.
 * The view never changes the rows itself: it waits for the model to announce new ones.
 */
#include "Orvanta_Host/windows/DevicesView.h"

#include "Orvanta_Host/windows/AppIdentity.h"
#include "Orvanta_Host/windows/DateText.h"
#include "Orvanta_Host/windows/Labels.h"
#include "Orvanta_Host/windows/SymbolIcon.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvanta {
namespace {

// The values serve as column indexes, so their order must match the header labels set in the
// constructor.
enum Column { deviceColumn, addedColumn, wordsColumn };

// The smallest the content may be, in points: room for the three columns.
constexpr QSize minimumContent{560, 280};
// The content's own padding and the gap between its parts.
constexpr int padding = 16;
constexpr int spacing = 8;
// The empty table's explanation wraps at about this width, in points.
constexpr int emptyTextWidth = 360;

// Copies the key into a type that a table item can store as data; selectionChanged turns it back.
QByteArray bytes(const Bytes& id) {
    return QByteArray(reinterpret_cast<const char*>(id.data()), static_cast<qsizetype>(id.size()));
}

// Smaller and greyed: captions and footnotes.
QLabel* secondaryLabel(const QString& content, QWidget* parent, double scale) {
    auto* label = plainLabel(content, parent);
    QFont font = label->font();
    // The scale is relative to the label's own font: 0.85 turns 10 points into 8.5.
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    // A palette role rather than a fixed grey, so the text follows the theme.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The "Device" cell: the kind's symbol, the name and, for the device in use, "Connected now".
QWidget* deviceCell(const DevicesModel::Row& row, QWidget* parent) {
    auto* cell = new QWidget(parent);
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(4, 2, 4, 2);
    const auto symbol = deviceKindSymbol(row.kind);
    auto* icon = new QLabel(cell);
    icon->setObjectName(QStringLiteral("symbol"));
    // The pixmap doesn't tell which symbol it shows, so its name is kept on the label as a
    // property.
    icon->setProperty("symbol", qtText(symbol));
    // The symbol is drawn in the text colour the palette has now; the pixmap doesn't change colour
    // by itself later.
    icon->setPixmap(
        SymbolIcon::icon(symbol, cell->palette().color(QPalette::WindowText)).pixmap(18, 18));
    line->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = plainLabel(qtText(row.name), cell);
    name->setObjectName(QStringLiteral("name"));
    names->addWidget(name);
    if (row.isLive)
        names->addWidget(secondaryLabel(qtText(DevicesModel::connectedNow), cell, 0.85));
    // The stretch gives the names all the width the symbol leaves.
    line->addLayout(names, 1);
    return cell;
}

QToolButton* barButton(const QString& label, const QString& tip, const QString& spoken,
                       QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(label);
    button->setToolTip(tip);
    // The label is a bare sign, so a screen reader is given a word instead.
    button->setAccessibleName(spoken);
    button->setAutoRaise(true);
    button->setFixedSize(22, 18);
    return button;
}

} // namespace

DevicesView::DevicesView(DevicesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setWindowTitle(title);
    // The padding is added on both sides, so the window's minimum is 592 by 312.
    setMinimumSize(minimumContent + QSize(2 * padding, 2 * padding));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    // The table, with its empty state laid over it in the same place.
    auto* stack = new QGridLayout;
    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName(QStringLiteral("devices"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Device"), QStringLiteral("Added"), QStringLiteral("Safety Words")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setMinimumSectionSize(90);
    table_->horizontalHeader()->resizeSection(deviceColumn, 220);
    table_->horizontalHeader()->resizeSection(addedColumn, 110);
    table_->horizontalHeader()->setStretchLastSection(true);
    stack->addWidget(table_, 0, 0);

    emptyState_ = new QWidget(this);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(24, 24, 24, 24);
    empty->setSpacing(12);
    // Left empty here: rebuild sets the text, which depends on whether the stored list could be
    // verified.
    emptyText_ = plainLabel(QString(), emptyState_);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setWordWrap(true);
    emptyText_->setMinimumWidth(emptyTextWidth);
    emptyText_->setForegroundRole(QPalette::PlaceholderText);
    empty->addWidget(emptyText_);
    auto* addFirst = new QPushButton(QStringLiteral("Add a Device…"), emptyState_);
    addFirst->setObjectName(QStringLiteral("addFirst"));
    empty->addWidget(addFirst, 0, Qt::AlignHCenter);
    // This shares the table's grid cell and, being created after it, lies on top. Centring keeps
    // it at its own size instead of filling the cell.
    stack->addWidget(emptyState_, 0, 0, Qt::AlignCenter);
    column->addLayout(stack, 1);

    // The add and remove buttons, outlined together.
    auto* bar = new QFrame(this);
    bar->setFrameShape(QFrame::StyledPanel);
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(1, 1, 1, 1);
    buttons->setSpacing(0);
    auto* add = barButton(QStringLiteral("+"), QStringLiteral("Add a Device…"),
                          QStringLiteral("Add a Device"), bar);
    add->setObjectName(QStringLiteral("add"));
    buttons->addWidget(add);
    auto* divider = new QFrame(bar);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(14);
    buttons->addWidget(divider);
    removeButton_ = barButton(QStringLiteral("−"), QStringLiteral("Remove the selected device"),
                              QStringLiteral("Remove"), bar);
    removeButton_->setObjectName(QStringLiteral("remove"));
    buttons->addWidget(removeButton_);
    column->addWidget(bar, 0, Qt::AlignLeft);

    column->addWidget(secondaryLabel(qtText(DevicesModel::footnote), this, 0.85));

    // Both add buttons use this. The callback is looked up at each click, so it may be set or
    // replaced after the view is made.
    const auto addDevice = [this] {
        if (model_.addDevice)
            model_.addDevice();
    };
    connect(add, &QToolButton::clicked, this, addDevice);
    connect(addFirst, &QPushButton::clicked, this, addDevice);
    connect(removeButton_, &QToolButton::clicked, this, [this] { removeSelected(); });
    // The table's Delete command.
    table_->installEventFilter(this);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    connect(&model_, &DevicesModel::changed, this, [this] { rebuild(); });
    // The signal tells of later changes alone, so the first fill is done here. It must come last,
    // since it uses the table, the empty state and the remove button.
    rebuild();
}

bool DevicesView::eventFilter(QObject* watched, QEvent* event) {
    // Returning false lets the event go on to the table, so arrow keys and the like still work
    // there.
    if (watched != table_ || event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Delete && key != Qt::Key_Backspace)
        return false;
    // Backspace counts as well as Delete. The key is consumed even when there is nothing to
    // remove.
    removeSelected();
    return true;
}

// Makes every row anew from the model and selects again the one whose id is in selection_. That id
// is left as it is, even when no row has it any more.
void DevicesView::rebuild() {
    // Clearing and reselecting make the table report selection changes. Without this flag,
    // selectionChanged would take the cleared table for the user's choice and forget the id.
    rebuilding_ = true;
    const auto& rows = model_.rows();
    table_->clearContents();
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < table_->rowCount(); ++i) {
        const auto& row = rows[static_cast<std::size_t>(i)];
        auto* device = new QTableWidgetItem;
        // This is where selectionChanged finds the device behind a row.
        device->setData(Qt::UserRole, bytes(row.id));
        // The visible name is in the cell widget and the item has no text, so assistive tools get
        // the name from here.
        device->setData(Qt::AccessibleTextRole, qtText(row.name));
        table_->setItem(i, deviceColumn, device);
        table_->setCellWidget(i, deviceColumn, deviceCell(row, table_));
        table_->setItem(i, addedColumn, new QTableWidgetItem(qtText(DateText::day(row.added))));
        auto* words = new QTableWidgetItem;
        // As with the name, the label shows the words and the item carries them for assistive
        // tools.
        words->setData(Qt::AccessibleTextRole, qtText(row.words));
        table_->setItem(i, wordsColumn, words);
        auto* wordsLabel = plainLabel(qtText(row.words), table_);
        wordsLabel->setObjectName(QStringLiteral("words"));
        // The table itself allows no editing, so this is what lets the words be marked with the
        // mouse and copied.
        wordsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        wordsLabel->setContentsMargins(4, 0, 4, 0);
        table_->setCellWidget(i, wordsColumn, wordsLabel);
        // Ids are compared, so a device that moves from row 2 to row 0 stays selected at row 0.
        if (selection_ && row.id == *selection_)
            table_->selectRow(i);
    }
    // Done after the cells are filled, as a connected device's row has a second line and needs
    // more height.
    table_->resizeRowsToContents();
    rebuilding_ = false;

    emptyText_->setText(qtText(DevicesModel::emptyText(model_.unverifiable())));
    emptyState_->setVisible(rows.empty());
    // A selection whose row has gone keeps the button on; removing then finds nothing.
    removeButton_->setEnabled(selection_.has_value());
}

void DevicesView::selectionChanged() {
    if (rebuilding_)
        return;
    // Whole rows are selected, one at a time, so this holds at most one index, taken from the
    // column that carries the id.
    const auto chosen = table_->selectionModel()->selectedRows(deviceColumn);
    // Cleared first, so that losing the selection also forgets the id and turns the remove button
    // off.
    selection_.reset();
    if (!chosen.isEmpty()) {
        const QByteArray id = chosen.first().data(Qt::UserRole).toByteArray();
        selection_ = Bytes(id.begin(), id.end());
    }
    removeButton_->setEnabled(selection_.has_value());
}

void DevicesView::removeSelected() {
    // The alert pointer turns null once the box is deleted, so a second request does nothing while
    // one is still up.
    if (!selection_ || alert_)
        return;
    // The id is looked up in the current rows, as the device may have gone since it was selected.
    for (const auto& row : model_.rows()) {
        if (row.id == *selection_) {
            askToRemove(row);
            return;
        }
    }
}

// Takes its own copy of the row: the alert stays open while events go on, and an update may
// replace the model's rows meanwhile.
void DevicesView::askToRemove(DevicesModel::Row row) {
    removing_ = std::move(row);
    auto* alert = new QMessageBox(this);
    alert_ = alert;
    // The box deletes itself on closing, which also clears alert_ and lets removeSelected ask
    // again.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(QString::fromUtf8(AppIdentity::name));
    alert->setIcon(QMessageBox::Warning);
    // Names come from the devices themselves: never read as markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(qtText(DevicesModel::removalTitle(*removing_)));
    // The row count is taken now, so the warning about the only device reflects the list as the
    // alert opens. This must precede the loop below, because the box makes the informative label
    // here and the loop would miss it otherwise.
    alert->setInformativeText(
        qtText(DevicesModel::removalMessage(*removing_, model_.rows().size())));
    // The message box reads its informative text as markup when it looks like some.
    for (auto* label : alert->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    auto* remove = alert->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    auto* cancel = alert->addButton(QMessageBox::Cancel);
    // Removal takes a deliberate click: Return and Escape keep the device.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The click handler keeps its own copy of the id, so it depends neither on removing_ nor on
    // the rows the model has by then.
    const Bytes id = removing_->id;
    connect(alert, &QMessageBox::buttonClicked, this, [this, remove, id](QAbstractButton* button) {
        // The clicked button is compared with Remove itself, so Cancel does nothing here.
        if (button == remove && model_.remove)
            model_.remove(id);
    });
    // This signal comes whichever button closed the alert, so the waiting row is forgotten on
    // removal and on cancelling alike.
    connect(alert, &QMessageBox::finished, this, [this] { removing_.reset(); });
    // Returns at once without waiting for an answer; the handlers above do the rest.
    alert->open();
}

} // namespace orvanta
