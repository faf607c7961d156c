/*
 * Runs the setup window: host status flows in through update(), presses come back through the
 * actions set in installActions(), and both end in setters of the model, whose onChange rebuilds
 * the view. Choices that must last beyond this run go to the settings as well as to the model. The
 * view is made once by show() and only hidden by closing. Callbacks that can arrive late hold a
 * weak pointer, so they do nothing once the controller is gone.
 */
#include "Orvanta_Host/setup/SetupWindow.h"

#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaHostCore/runtime/Scheduler.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/app/AppWorkspace.h"
#include "Orvanta_Host/setup/SetupView.h"
#include "Orvanta_Host/windows/WindowPlacement.h"
#include "platform/linux/ServiceBrowser.h"

#include <filesystem>

namespace orvanta {

// The actions need weak_from_this(), which is empty until a shared_ptr owns the object, so they
// can't be installed in the constructor.
std::shared_ptr<SetupWindow> SetupWindow::make(Parts parts) {
    auto window = std::shared_ptr<SetupWindow>(new SetupWindow(std::move(parts)));
    window->installActions();
    return window;
}

// parts_ is declared before model_ and so is ready when the model reads the settings, which must
// not be null. The plain this in onChange is enough, as the model is a member and the destructor
// clears the handler.
SetupWindow::SetupWindow(Parts parts)
    : parts_(std::move(parts)), model_(*parts_.settings, parts_.installed) {
    model_.onChange = [this] {
        if (window_)
            window_->rebuild();
    };
    if (const auto workspace = parts_.workspace) {
        model_.opensSettings = [workspace](SettingsPage page) { return workspace->opens(page); };
        model_.revealsFiles = workspace->reveals();
    }
    model_.loginOffered = parts_.loginOffered;
}

// The view refers to model_, so it is deleted here, before the members go. Its handlers are
// cleared first, so that nothing calls back into a half-destroyed controller. window_ is already
// null if the view was deleted elsewhere.
SetupWindow::~SetupWindow() {
    model_.onChange = nullptr;
    browser_.reset();
    if (window_) {
        window_->onClose = nullptr;
        window_->onBecameKey = nullptr;
        delete window_.data();
    }
}

void SetupWindow::installActions() {
    // model_ belongs to this object: a shared pointer held by its actions would keep the
    // controller alive for ever. Locking for the length of a call also keeps it alive until the
    // action returns.
    std::weak_ptr<SetupWindow> weak = weak_from_this();
    auto act = [weak](auto action) {
        return [weak, action] {
            if (auto self = weak.lock())
                action(*self);
        };
    };
    auto& actions = model_.actions;
    actions.allowScreenRecording =
        act([](SetupWindow& self) { self.allow(HostPermission::screenRecording); });
    actions.allowAccessibility =
        act([](SetupWindow& self) { self.allow(HostPermission::accessibility); });
    actions.allowLocalNetwork = act([](SetupWindow& self) { self.allowLocalNetwork(); });
    actions.turnOnLogin = parts_.turnOnLogin;
    actions.skipRestart = act([](SetupWindow& self) { self.skipRestart(); });
    actions.showCode = act([](SetupWindow& self) { self.showCode(); });
    actions.close = act([](SetupWindow& self) { self.close(); });
}

void SetupWindow::update(const HostStatus& status) {
    // Taken before the setters, as the model may pass from incomplete to complete at any of them.
    // The view follows each change by itself; onChange is called only if completeness differs at
    // the end.
    const bool wasComplete = model_.complete();
    model_.setScreenRecording(!status.missing.contains(HostPermission::screenRecording));
    model_.setAccessibility(!status.missing.contains(HostPermission::accessibility));
    model_.setRestartReady(status.restart == RestartReadiness::ready);
    model_.setFileVaultOn(status.restart == RestartReadiness::fileVaultBlocksAutoLogin);
    model_.setPairedDevices(status.pairedDevices);
    model_.setCanLock(status.canLock);
    model_.setUnlockOffered(status.unlockOffered);
    const auto agent = parts_.agentStatus();
    model_.setLoginEnabled(agent == LaunchAgentStatus::enabled);
    model_.setLoginNeedsApproval(agent == LaunchAgentStatus::requiresApproval);
    if (model_.complete() != wasComplete && onChange)
        onChange();
}

// A postponement that was never stored counts as false. show() doesn't look at the key, so the
// window can still be opened after Later.
void SetupWindow::showIfNeeded() {
    if (model_.complete() || parts_.settings->boolean(SetupKeys::postponed).value_or(false))
        return;
    show();
}

void SetupWindow::show() {
    if (!window_) {
        std::weak_ptr<SetupWindow> weak = weak_from_this();
        SetupView::Context context;
        // What Show in File Manager shows; the folder it opens is the one that holds it.
        context.bundlePath =
            parts_.installFolder.empty()
                ? parts_.bundlePath
                : (std::filesystem::path(parts_.installFolder) / "scripts").string();
        context.reveal = [weak, workspace = parts_.workspace, path = context.bundlePath] {
            if (!workspace)
                return;
            workspace->reveal(path, [weak](bool shown) {
                if (auto self = weak.lock())
                    self->model_.setNothingOpened(!shown);
            });
        };
        context.openSettings = [workspace = parts_.workspace](SettingsPage page) {
            if (workspace)
                workspace->openSettings(page);
        };
        context.readyMessage = parts_.readyMessage;
        window_ = new SetupView(model_, std::move(context));
        window_->onClose = [weak] {
            if (auto self = weak.lock())
                self->windowClosing();
        };
        window_->onBecameKey = [weak] {
            if (auto self = weak.lock())
                self->windowBecameKey();
        };
        WindowPlacement::centre(*window_);
    }
    WindowPlacement::present(*window_);
    if (onShow)
        onShow();
}

void SetupWindow::close() {
    // Qt sends a close event to a hidden widget too; without this test that would run
    // windowClosing() and store a postponement nobody chose.
    if (window_ && window_->isVisible())
        window_->close();
}

bool SetupWindow::isVisible() const {
    return window_ && window_->isVisible();
}

void SetupWindow::allow(HostPermission permission) {
    if (model_.asked().contains(permission)) {
        if (parts_.workspace)
            parts_.workspace->openSettings(settingsPage(permission));
        return;
    }
    if (permission == HostPermission::screenRecording)
        parts_.requestScreenRecording();
    else
        parts_.promptForAccessibility();
    // The system asks only once: the next press opens its settings instead.
    parts_.settings->setBoolean(SetupKeys::asked(permission), true);
    model_.addAsked(permission);
}

void SetupWindow::allowLocalNetwork() {
    // Refused access has no settings page here: the owner changes the firewall, and each press
    // (or each return to the window) checks again.
    checkLocalNetwork();
}

void SetupWindow::checkLocalNetwork() {
    using LocalNetwork = SetupModel::LocalNetwork;
    model_.setLocalNetwork(LocalNetwork::checking);
    // Each check has its own number. If check 1 is still waiting when check 2 starts, the handlers
    // and timer of 1 find check_ at 2 and do nothing.
    const std::uint64_t check = ++check_;
    std::weak_ptr<SetupWindow> weak = weak_from_this();
    // The handlers may end the check, and the browser with it: they touch nothing of their own
    // after that.
    std::shared_ptr<ServiceBrowser> browser =
        parts_.makeBrowser ? parts_.makeBrowser(serviceType) : nullptr;
    if (browser) {
        // An empty result proves nothing yet, so only a count above zero ends the check; otherwise
        // it goes on until a refusal or the timer.
        browser->onResultsChanged = [weak, check](std::size_t services) {
            const auto self = weak.lock();
            if (self && self->browser_ && self->check_ == check && services > 0)
                self->finishLocalNetworkCheck(LocalNetwork::allowed);
        };
        browser->onStateChanged = [weak, check](ServiceBrowser::State state) {
            const auto self = weak.lock();
            // Any other trouble is left to the timer.
            if (self && self->browser_ && self->check_ == check &&
                state == ServiceBrowser::State::refused)
                self->finishLocalNetworkCheck(LocalNetwork::denied);
        };
    }
    // Stored before start(), because the handlers ignore whatever arrives while browser_ is empty.
    // The local pointer keeps the browser alive through start() even if a handler resets browser_
    // meanwhile.
    browser_ = browser;
    if (browser)
        browser->start();
    parts_.scheduler->after(localNetworkWait, [weak, check] {
        const auto self = weak.lock();
        if (!self || !self->browser_ || self->check_ != check)
            return;
        Log::line("host-app: Local Network check found no Orvanta advert in 30 s — offering "
                  "Allow… again");
        self->finishLocalNetworkCheck(LocalNetwork::notYet);
    });
}

void SetupWindow::finishLocalNetworkCheck(SetupModel::LocalNetwork result) {
    // Emptying browser_ marks the check as over: its own timer still fires later, finds none and
    // returns. A refused or fruitless check also overwrites an earlier stored true with false.
    browser_.reset();
    model_.setLocalNetwork(result);
    parts_.settings->setBoolean(SetupKeys::localNetworkAllowed,
                                result == SetupModel::LocalNetwork::allowed);
    if (onChange)
        onChange();
}

void SetupWindow::skipRestart() {
    parts_.settings->setBoolean(SetupKeys::restartDecided, true);
    model_.setRestartDecided(true);
    if (onChange)
        onChange();
}

void SetupWindow::showCode() {
    // close() reaches windowClosing() before it returns. The flag tells it that the window makes
    // way for the code and isn't being put off; otherwise showIfNeeded() would stay silent from
    // then on.
    showingCode_ = true;
    close();
    showingCode_ = false;
    parts_.showCode();
}

// The owner may have come back from changing the firewall. Only a refusal is checked again this
// way; a check that ran out of time waits for a press.
void SetupWindow::windowBecameKey() {
    if (model_.localNetwork() == SetupModel::LocalNetwork::denied)
        checkLocalNetwork();
}

void SetupWindow::windowClosing() {
    if (model_.complete() || showingCode_)
        return;
    parts_.settings->setBoolean(SetupKeys::postponed, true);
}

} // namespace orvanta
