#pragma once

#include "Orvanta_Host/windows/DevicesModel.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QMessageBox;
class QTableWidget;
class QToolButton;

namespace orvanta {

// The Devices with Access window's content: the table of devices (an explanation and an Add a
// Device… button over it while it is empty), the add and remove buttons, and the footnote. It
// holds the selected row's id, which outlives reloads, and the row waiting in the removal alert.
// Names and safety words are shown as plain text. Main thread; the window it is.
class DevicesView final : public QWidget {
public:
    static inline const QString title = QStringLiteral("Devices with Access");

    explicit DevicesView(DevicesModel& model, QWidget* parent = nullptr);

    // Asks to remove the selected row: the alert, or nothing when no row has the selected id.
    void removeSelected();

    const std::optional<Bytes>& selection() const { return selection_; }
    // The row the removal alert asks about, while it is up.
    const std::optional<DevicesModel::Row>& removing() const { return removing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void selectionChanged();
    void askToRemove(DevicesModel::Row row);

    DevicesModel& model_;
    QTableWidget* table_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QToolButton* removeButton_ = nullptr;
    std::optional<Bytes> selection_;
    std::optional<DevicesModel::Row> removing_;
    QPointer<QMessageBox> alert_;
    // Set while the table is refilled, so the selection it loses there is not the user's doing.
    bool rebuilding_ = false;
};

} // namespace orvanta
