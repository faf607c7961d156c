#pragma once

#include "OrvantaHostCore/history/SessionHistory.h"

#include <QObject>
#include <QWidget>

class QLabel;
class QTableWidget;

namespace orvanta {

// The copy of the session history the window shows. Main thread; owned by SessionHistoryWindow.
class SessionHistoryModel : public QObject {
    Q_OBJECT

public:
    const SessionHistory& history() const { return history_; }
    // Replaces the copy; `changed` follows.
    void set(SessionHistory history);

signals:
    void changed();

private:
    SessionHistory history_;
};

// The session history window's content: the sessions of the last 30 days as a table, newest
// first, without selection or sorting (or a line saying there are none), and the footnote. Cell
// texts are plain: device names are as the devices report them. Main thread; the window it is.
class SessionHistoryView final : public QWidget {
public:
    static inline const QString title = QStringLiteral("Session History");

    explicit SessionHistoryView(SessionHistoryModel& model, QWidget* parent = nullptr);

private:
    void rebuild();

    SessionHistoryModel& model_;
    QTableWidget* table_ = nullptr;
    QLabel* empty_ = nullptr;
};

} // namespace orvanta
