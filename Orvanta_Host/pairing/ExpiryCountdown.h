#pragma once

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"

#include <QLabel>

#include <memory>

namespace orvanta {

// The pairing panel's expiry line, "Works once · expires in 1:35", counting down each second on
// the injected clock. Its spoken label names the expiry time and stays put while the text ticks.
// Main thread; a child of the pairing code panel.
class ExpiryCountdown final : public QLabel {
public:
    ExpiryCountdown(Date expires, std::shared_ptr<Clock> clock,
                    std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);
    ~ExpiryCountdown() override;

    // The seconds left rounded up to whole ones, as minutes and two-digit seconds; "0:00" from
    // the expiry on.
    static QString countdownText(Date now, Date expires);
    // "Works once, until " and the expiry as the locale's short time.
    static QString spokenText(Date expires);

private:
    void refresh();

    Date expires_;
    std::shared_ptr<Clock> clock_;
    Timer ticks_;
};

} // namespace orvanta
