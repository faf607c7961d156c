/*
 * Builds the label's fixed properties and first text once, then lets a repeating tick recompute
 * the text from the clock and the stored expiry, so late ticks add no drift.
 */
#include "Orvanta_Host/pairing/ExpiryCountdown.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>

#include <chrono>
#include <cmath>

namespace orvanta {

ExpiryCountdown::ExpiryCountdown(Date expires, std::shared_ptr<Clock> clock,
                                 std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QLabel(parent), expires_(expires), clock_(std::move(clock)) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setForegroundRole(QPalette::PlaceholderText);
    setAccessibleName(spokenText(expires_));
    refresh();
    // The guarded pointer turns null when the label is destroyed, so a tick that still runs
    // afterwards does nothing.
    ticks_ = scheduler->every(1.0, [label = QPointer<ExpiryCountdown>(this)] {
        if (label)
            label->refresh();
    });
}

ExpiryCountdown::~ExpiryCountdown() {
    ticks_.cancel();
}

QString ExpiryCountdown::countdownText(Date now, Date expires) {
    const double left = std::chrono::duration<double>(expires - now).count();
    // With 94.2 seconds left this gives 95, shown as 1:35; 0.3 still shows 0:01, and a negative
    // remainder becomes 0 below.
    const double rounded = std::ceil(left);
    const long long seconds = rounded < 1 ? 0 : static_cast<long long>(rounded);
    return QStringLiteral("Works once · expires in %1:%2")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ExpiryCountdown::spokenText(Date expires) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(expires.time_since_epoch());
    // QDateTime converts to local time here, so the spoken time follows the machine's time zone.
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms.count()).time();
    return QStringLiteral("Works once, until ") + QLocale().toString(time, QLocale::ShortFormat);
}

void ExpiryCountdown::refresh() {
    setText(countdownText(clock_->now(), expires_));
}

} // namespace orvanta
