#pragma once

#include "OrvantaHostCore/runtime/Scheduler.h"
#include "Orvanta_Host/windows/AddDeviceModel.h"
#include "Orvanta_Host/windows/Announcer.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

class AddDeviceView;
class Clock;
class HostSignalingServer;

// Add a Device: asks the engine for a pairing code (the engine asks the owner first), shows it,
// follows the engine's pairing reports and passes the owner's Allow or Don't Allow back. It holds
// no pairing logic. A report is spoken, and 30 s before the code runs out a warning is. The window
// is made on first show, centred, and kept. Main thread; the application makes one on first use.
class AddDeviceWindow : public std::enable_shared_from_this<AddDeviceWindow> {
public:
    // Before the code runs out, the warning comes this early.
    static constexpr double warningBefore = 30.0;

    AddDeviceWindow(std::shared_ptr<HostSignalingServer> server, std::shared_ptr<Clock> clock,
                    std::shared_ptr<Scheduler> scheduler, std::function<void()> showDevices);
    ~AddDeviceWindow();
    AddDeviceWindow(const AddDeviceWindow&) = delete;
    AddDeviceWindow& operator=(const AddDeviceWindow&) = delete;

    // Asks for a code; the window shows once the engine answers (never, when the owner refused).
    void open(bool finishingSetup);
    void offerArrived(std::optional<PairingOffer> offer, bool finishingSetup);
    // The engine's report.
    void pairingChanged(const PairingProgress& progress);
    void show();
    // The sentence under a pairing that finished setup; set before the first show.
    std::function<std::string()> readyMessage;

    void answer(bool allow);
    void requestNewCode();
    void closeWindow();
    void openDevices();

    AddDeviceModel& model() { return model_; }
    Announcer& announcer() { return announcer_; }
    // None until the first show.
    AddDeviceView* window() const { return window_; }

private:
    void windowClosed();
    void announceHalfMinute();

    std::shared_ptr<HostSignalingServer> server_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Scheduler> scheduler_;
    std::function<void()> showDevices_;
    AddDeviceModel model_;
    Announcer announcer_;
    QPointer<AddDeviceView> window_;
    Timer halfMinuteWarning_;
};

} // namespace orvanta
