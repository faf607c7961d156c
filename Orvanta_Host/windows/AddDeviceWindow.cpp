/*
 * Stands between the pairing engine and the view. A request goes to the server, its answer lands
 * in `offerArrived` and later reports in `pairingChanged`; both write the model, whose `onChange`
 * rebuilds the view. Callbacks handed out hold weak pointers, so this object must be owned by a
 * shared pointer, or they do nothing.
 */
#include "Orvanta_Host/windows/AddDeviceWindow.h"

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "Orvanta_Host/windows/AddDeviceView.h"
#include "Orvanta_Host/windows/WindowPlacement.h"

namespace orvanta {

AddDeviceWindow::AddDeviceWindow(std::shared_ptr<HostSignalingServer> server,
                                 std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler,
                                 std::function<void()> showDevices)
    : server_(std::move(server)), clock_(std::move(clock)), scheduler_(std::move(scheduler)),
      showDevices_(std::move(showDevices)) {
    model_.onChange = [this] {
        if (window_)
            window_->rebuild();
    };
}

AddDeviceWindow::~AddDeviceWindow() {
    halfMinuteWarning_.cancel();
    // Both callbacks are cleared before the view is deleted, so its teardown can't call back into
    // an object that is half destroyed.
    model_.onChange = nullptr;
    if (window_) {
        window_->onClose = nullptr;
        delete window_.data();
    }
}

void AddDeviceWindow::open(bool finishingSetup) {
    std::weak_ptr<AddDeviceWindow> weak = weak_from_this();
    server_->requestPairingOffer([weak, finishingSetup](std::optional<PairingOffer> offer) {
        if (auto self = weak.lock())
            self->offerArrived(std::move(offer), finishingSetup);
    });
}

void AddDeviceWindow::offerArrived(std::optional<PairingOffer> offer, bool finishingSetup) {
    model_.setFinishingSetup(finishingSetup);
    // Read before the move: an optional that was moved from still reports a value.
    const bool hadOffer = offer.has_value();
    model_.setOffer(std::move(offer));
    // With no offer, the old report is dropped, which selects the no-key screen. A Full report
    // stays, because it already explains why there is no code.
    if (!hadOffer && !(model_.progress() && model_.progress()->is<PairingProgress::Full>()))
        model_.setProgress(std::nullopt);
    show();
}

void AddDeviceWindow::pairingChanged(const PairingProgress& progress) {
    model_.setProgress(progress);
    // Any new report ends the old countdown, so a code scanned in time brings no warning.
    halfMinuteWarning_.cancel();
    if (const auto* waiting = progress.as<PairingProgress::Waiting>()) {
        const double left = std::chrono::duration<double>(waiting->expires - clock_->now()).count();
        std::weak_ptr<AddDeviceWindow> weak = weak_from_this();
        // A code with 120 seconds left is warned about 90 seconds from now.
        halfMinuteWarning_ = scheduler_->after(left - warningBefore, [weak] {
            if (auto self = weak.lock())
                self->announceHalfMinute();
        });
    } else {
        announcer_.announce(AddDeviceTexts::progressAnnouncement(progress));
    }
    // A report brings forward a window that is open, but doesn't reopen one the owner closed.
    if (window_ && window_->isVisible())
        show();
}

void AddDeviceWindow::announceHalfMinute() {
    announcer_.announce(AddDeviceTexts::halfMinute);
}

void AddDeviceWindow::show() {
    if (!window_) {
        std::weak_ptr<AddDeviceWindow> weak = weak_from_this();
        auto act = [weak](void (AddDeviceWindow::*action)()) {
            return [weak, action] {
                if (auto self = weak.lock())
                    (self.get()->*action)();
            };
        };
        // Filled by position: allow, deny, new code, close, devices. All five have the same type,
        // so the compiler wouldn't notice a swap.
        AddDeviceView::Actions actions{
            [weak] {
                if (auto self = weak.lock())
                    self->answer(true);
            },
            [weak] {
                if (auto self = weak.lock())
                    self->answer(false);
            },
            act(&AddDeviceWindow::requestNewCode),
            act(&AddDeviceWindow::closeWindow),
            act(&AddDeviceWindow::openDevices),
        };
        window_ = new AddDeviceView(model_, std::move(actions), clock_, scheduler_, readyMessage);
        window_->onClose = act(&AddDeviceWindow::windowClosed);
        WindowPlacement::centre(*window_);
    }
    WindowPlacement::present(*window_);
}

void AddDeviceWindow::answer(bool allow) {
    server_->answerPairing(allow);
}

void AddDeviceWindow::requestNewCode() {
    // Carries the setup flag over, so a replacement code can still finish setup.
    open(model_.finishingSetup());
}

void AddDeviceWindow::closeWindow() {
    if (window_)
        window_->close();
}

void AddDeviceWindow::openDevices() {
    closeWindow();
    if (showDevices_)
        showDevices_();
}

void AddDeviceWindow::windowClosed() {
    // Otherwise the warning would be spoken for a window that is gone.
    halfMinuteWarning_.cancel();
    server_->pairingWindowClosed();
}

} // namespace orvanta
