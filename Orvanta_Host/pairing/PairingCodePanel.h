#pragma once

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/pairing/PairingOffer.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace orvanta {

// What the Add a Device window shows while a pairing code is open: the code as a QR image, a
// headline, the line counting down to the code's expiry, "Send Pairing Code…" for those who
// cannot scan (it copies the code's text to the clipboard, there being no share sheet here, and
// says so), and Cancel. Without a QR image the rest stays, so the code can still be sent as text.
// Main thread; a child of the Add a Device window, remade for each code.
class PairingCodePanel final : public QWidget {
public:
    // The image's side, in points.
    static constexpr double imageSide = 220;
    // Shown once "Send Pairing Code…" has copied the code.
    static constexpr const char* copiedNotice =
        "Pairing code copied: send it to your device, and paste it into Orvanta there.";

    PairingCodePanel(const PairingOffer& offer, Date expires, std::shared_ptr<Clock> clock,
                     std::shared_ptr<Scheduler> scheduler, std::function<void()> close,
                     QWidget* parent = nullptr);

private:
    std::string code_;
};

} // namespace orvanta
