/*
 * Joins the engine to what the owner sees. Engine reports and permission probes each make a
 * changed copy of the one HostStatus, and setStatus passes a real difference on to the setup
 * window, the menu, the other windows and the log. launch puts the callbacks in place before it
 * starts the server, and those callbacks reach the application through a weak pointer, so a late
 * one does nothing. Chosen menu rows and Ctrl+Q meet in perform. A quit, a signal and a lost X
 * server all set quitting_ and end in shutDownThenExit, which waits for the engine before it ends
 * the run.
 */
#include "Orvanta_Host/app/HostApp.h"

#include "OrvantaHostCore/covers/CoverSettings.h"
#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaHostCore/server/HostSignalingServer.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/about/AboutPanel.h"
#include "Orvanta_Host/app/AppWorkspace.h"
#include "Orvanta_Host/covers/CoverMessageWindow.h"
#include "Orvanta_Host/launch/LaunchAgent.h"
#include "Orvanta_Host/launch/LaunchDecision.h"
#include "Orvanta_Host/launch/RunningCopies.h"
#include "Orvanta_Host/setup/SetupView.h"
#include "Orvanta_Host/setup/SetupWindow.h"
#include "Orvanta_Host/status/StatusIcon.h"
#include "Orvanta_Host/update/HostUpdater.h"
#include "Orvanta_Host/windows/AddDeviceView.h"
#include "Orvanta_Host/windows/AddDeviceWindow.h"
#include "Orvanta_Host/windows/DevicesView.h"
#include "Orvanta_Host/windows/DevicesWindow.h"
#include "Orvanta_Host/windows/SessionHistoryView.h"
#include "Orvanta_Host/windows/SessionHistoryWindow.h"
#include "Orvanta_Host/windows/WhatsNewWindow.h"
#include "platform/linux/OwnerConfirmation.h"
#include "platform/linux/ServiceBrowser.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <filesystem>

namespace orvanta {

namespace {

// Blocks its caller but not the application: exec runs an event loop of its own, so timers, engine
// reports and further key presses still arrive while the question is open. perform therefore
// guards it with askingToQuit_.
bool askBeforeQuitting(const std::string& informativeText) {
    QMessageBox alert;
    alert.setWindowTitle(QString::fromUtf8(QuitConfirmation::title));
    alert.setIcon(QMessageBox::Question);
    alert.setText(QString::fromUtf8(QuitConfirmation::message));
    alert.setInformativeText(QString::fromStdString(informativeText));
    // Left to itself, Qt guesses the format and could read a text with tags in it as markup.
    alert.setTextFormat(Qt::PlainText);
    auto* quit =
        alert.addButton(QString::fromUtf8(QuitConfirmation::quitButton), QMessageBox::AcceptRole);
    alert.addButton(QString::fromUtf8(QuitConfirmation::cancelButton), QMessageBox::RejectRole);
    // Return confirms the quit.
    alert.setDefaultButton(quit);
    alert.activateWindow();
    alert.exec();
    // Only a click on Quit, or Return on it, counts as yes. Escape or closing the box leaves
    // another button or none here, which reads as no.
    return alert.clickedButton() == static_cast<QAbstractButton*>(quit);
}

// Takes Ctrl+Q wherever it is pressed in this application, a window or the open menu, and hands
// it on; the key is shown beside Quit in the menu. Main thread; the application keeps one.
class QuitKey final : public QObject {
public:
    // A filter on the application object sees an event before the window or menu it is meant for,
    // so no window has to know the key. The QApplication must exist by now; Qt drops the filter
    // when this object is destroyed.
    explicit QuitKey(std::function<void()> pressed) : pressed_(std::move(pressed)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    // True swallows the event, false lets it go on to its receiver.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must be exactly Ctrl: Ctrl+Shift+Q passes through untouched.
        if (key->key() != Qt::Key_Q || key->modifiers() != Qt::ControlModifier)
            return false;
        // A shortcut override taken here comes back as the key press, which is acted on.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // Holding the key down asks once. The repeats are still swallowed, so they reach no
        // window.
        if (!key->isAutoRepeat())
            pressed_();
        return true;
    }

private:
    std::function<void()> pressed_;
};

} // namespace

// A title "Tom & Ana" is added as "Tom && Ana", which Qt draws with one "&". A row titled "Quit"
// with key "q" becomes "Quit", a tab and "Ctrl+Q"; Qt draws what follows the tab in the shortcut
// column and registers no shortcut for it, so the key is not acted on twice.
void fillMenu(QMenu& menu, const std::vector<MenuRow>& rows,
              const std::function<void(const MenuRow&)>& chosen) {
    // Deletes the old actions, which the menu owns, and their connections with them; without this
    // each rebuild would add the rows again.
    menu.clear();
    for (const auto& row : rows) {
        if (row.separator) {
            menu.addSeparator();
            continue;
        }
        // Device names reach the first row: "&" must not turn into a shortcut.
        auto* action = menu.addAction(QString::fromStdString(row.title).replace('&', "&&"));
        action->setEnabled(row.enabled);
        // An unchecked row is not made checkable at all, so it shows no empty box.
        if (row.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        // The key shows beside the title; the application's quit key acts on it, in the menu
        // and in every window alike.
        if (!row.key.empty())
            action->setText(
                action->text() + QLatin1Char('\t') +
                QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(row.key).toUpper())
                    .toString(QKeySequence::NativeText));
        if (row.action == MenuRow::Action::none)
            continue;
        // The row and the receiver are copied into the connection, because both arguments may be
        // gone by the time the row is chosen.
        QObject::connect(action, &QAction::triggered, &menu, [row, chosen] { chosen(row); });
    }
}

// Makes only what needs no way back to the application: weak_from_this is still empty in a
// constructor, so callbacks wait for launch and for the windows made on first use.
HostApp::HostApp(Parts parts) : parts_(std::move(parts)) {
    confirmQuit = askBeforeQuitting;
    coverSettings_ = parts_.coverSettings;
    if (!coverSettings_)
        coverSettings_ = std::make_shared<CoverSettings>(
            std::make_shared<CoverSettings::SettingsStore>(parts_.settings));
    historyWindow_ = std::make_unique<SessionHistoryWindow>(parts_.settings);
    whatsNewWindow_ = std::make_unique<WhatsNewWindow>(parts_.settings);
    coverMessageWindow_ = std::make_unique<CoverMessageWindow>(coverSettings_);
    aboutPanel_ = std::make_unique<AboutPanel>();
    updater_ = std::make_shared<HostUpdater>(parts_.server, parts_.updates);
}

HostApp::~HostApp() {
    // Drops the permission reading still waiting in the scheduler.
    permissionWatch_.cancel();
}

// The application must already be held by a shared_ptr, or each weak pointer taken here is empty
// and its callback silently does nothing.
void HostApp::launch() {
    std::weak_ptr<HostApp> weak = weak_from_this();
    // The first callback is told to give way and quits; the second answers a start that wants this
    // copy shown: true when something was shown, false when nothing can show here, no value while
    // it is quitting or gone.
    giveWayWatch_ = parts_.copies->listen(
        [weak](const std::string& line) {
            const auto self = weak.lock();
            if (!self)
                return;
            // Started from a terminal, the person sees why it ended there, not in the log alone.
            if (self->parts_.tellTerminal)
                self->parts_.tellTerminal(line);
            self->requestQuit();
        },
        [weak]() -> std::optional<bool> {
            const auto self = weak.lock();
            // A copy on its way out leaves the asker to wait for it to be gone.
            if (!self || self->quitting_)
                return std::nullopt;
            return self->showItself();
        });
    if (parts_.shows) {
        statusItem_ = std::make_unique<QSystemTrayIcon>();
        menu_ = std::make_unique<QMenu>();
        // Just before the menu opens: the permissions may have changed meanwhile.
        QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [weak] {
            if (auto self = weak.lock())
                self->refreshPermissions();
        });
        // The tray item does not take ownership of the menu. menu_ is declared before statusItem_,
        // so the item is destroyed first and never points at a dead menu.
        statusItem_->setContextMenu(menu_.get());
        // A left click opens the menu too, as on other Linux desktops' trays.
        QObject::connect(statusItem_.get(), &QSystemTrayIcon::activated, statusItem_.get(),
                         [weak](QSystemTrayIcon::ActivationReason reason) {
                             const auto self = weak.lock();
                             if (self && reason == QSystemTrayIcon::Trigger)
                                 self->showMenuAtPointer();
                         });
        quitKey_ = std::make_unique<QuitKey>([weak] {
            if (auto self = weak.lock())
                self->quitKeyPressed();
        });
    }
    // This first call makes the setup window, even where nothing shows, because the menu rows and
    // the permission check read its state.
    setupWindow().onChange = [weak] {
        if (auto self = weak.lock())
            self->rebuildMenu();
    };
    // Fills the menu and sets the icon before the item is shown; Qt complains of a tray item
    // without one.
    rebuildMenu();
    if (statusItem_)
        statusItem_->show();
    setupWindow().onShow = [weak] {
        if (auto self = weak.lock())
            self->refreshPermissions();
    };
    // Comes before the server starts, so that its first reports are added to a status that already
    // holds the permissions.
    refreshPermissions();

    auto& server = *parts_.server;
    server.onPermissionMissing = [weak] {
        if (auto self = weak.lock())
            self->refreshPermissions();
    };
    if (parts_.holdIdleSleep)
        parts_.holdIdleSleep();
    // The program may follow the connection too.
    server.onConnectionChange = [weak, before = std::move(server.onConnectionChange)](
                                    const HostStatus::Connection& connection) {
        // A receiver set before launch was moved into `before` and runs first; plain assignment
        // would have silenced it.
        if (before)
            before(connection);
        if (auto self = weak.lock())
            self->connectionChanged(connection);
    };
    // The console may follow pairing too.
    server.onPairingChange =
        [weak, before = std::move(server.onPairingChange)](const PairingProgress& progress) {
            if (before)
                before(progress);
            if (auto self = weak.lock())
                self->addDeviceWindow().pairingChanged(progress);
        };
    if (parts_.askOwner)
        OwnerConfirmation::configure(parts_.askOwner);
    server.onDevicesChange = [weak] {
        if (auto self = weak.lock())
            self->refreshDevices();
    };
    // Started only now that its callbacks and the owner's confirmation are set, so a report made
    // during the start is not lost.
    server.start();
    updater_->start(parts_.build);
    refreshDevices();
    // The first refreshes log only when they change something. This tells the status even when
    // they did not, and logStatus drops it if it was told already.
    logStatus();
    if (parts_.shows)
        setupWindow().showIfNeeded();
}

// An equal status stops here, so the repeated permission readings do not rebuild the menu each
// time.
void HostApp::setStatus(HostStatus status) {
    if (status == status_)
        return;
    const HostStatus old = std::exchange(status_, std::move(status));
    statusChanged(old);
}

void HostApp::statusChanged(const HostStatus& old) {
    if (status_ == old)
        return;
    // The setup window comes before the menu, because menuRows asks its model whether setup is
    // complete.
    setupWindow().update(status_);
    rebuildMenu();
    // A hidden history window can stay behind: perform hands it the history again when it is
    // shown.
    if (historyWindow_->isVisible())
        historyWindow_->refresh(parts_.server->history);
    // Tests the field instead of calling devicesWindow(), which would make the window just to
    // reload it.
    if (devicesWindow_)
        devicesWindow_->reload();
    logStatus();
}

void HostApp::logStatus() {
    // Where nothing shows, the status is told in the log instead.
    if (parts_.shows)
        return;
    // Compares the text, not the status: a change that the menu text does not tell adds no line.
    const std::string text = status_.menuText();
    if (statusLogged_ == text)
        return;
    statusLogged_ = text;
    Log::line("host-app: status: " + text);
}

void HostApp::connectionChanged(const HostStatus::Connection& connection) {
    HostStatus next = status_;
    next.connection = connection;
    // The live time starts with the first connected report and survives later ones. Connected at
    // 10:00 and reported connected again at 10:05, it stays 10:00; a report that is not connected
    // clears it, so the next connection starts afresh.
    if (!next.isConnected())
        next.liveSince.reset();
    else if (!next.liveSince)
        next.liveSince = parts_.clock->now();
    setStatus(std::move(next));
}

void HostApp::refreshDevices() {
    const auto& server = *parts_.server;
    HostStatus next = status_;
    next.pairedDevices = static_cast<std::int64_t>(server.pairedDevices().size());
    next.devicesUnverifiable = server.devicesUnverifiable;
    next.identityMovedHere = server.identityMovedHere;
    next.listOlderThanSeen = server.deviceListOlderThanSeen;
    setStatus(std::move(next));
    // Reloads even when the status came out equal: swapping one device for another leaves the
    // count at 2, and setStatus would tell nobody.
    if (devicesWindow_)
        devicesWindow_->reload();
}

// Reads the facts afresh and then decides whether to read them again later. A probe that was not
// given leaves its field as it was.
void HostApp::refreshPermissions() {
    HostStatus next = status_;
    if (parts_.missingPermissions)
        next.missing = parts_.missingPermissions();
    if (parts_.canLock)
        next.canLock = parts_.canLock();
    if (parts_.unlockOffered)
        next.unlockOffered = parts_.unlockOffered();
    if (parts_.restartReadiness) {
        // Asked once and kept for the run, so the reading every 3 seconds does not repeat it; with
        // no probe it counts as off.
        if (!fileVaultOn_)
            fileVaultOn_ = parts_.fileVaultIsOn ? parts_.fileVaultIsOn() : false;
        next.restart = parts_.restartReadiness(*fileVaultOn_);
    }
    setStatus(std::move(next));
    // Repeated for the case where nothing changed and setStatus returned early, so that a setup
    // window just shown is updated too.
    setupWindow().update(status_);
    // The menu, the setup window and the engine all call in here. Cancelling first leaves at most
    // one reading pending instead of a chain for each caller.
    permissionWatch_.cancel();
    // Ends the chain once the status needs no more checks; the next call from outside starts it
    // again.
    if (!status_.keepsCheckingPermissions(setupWindow().isVisible()))
        return;
    std::weak_ptr<HostApp> weak = weak_from_this();
    permissionWatch_ = parts_.scheduler->after(permissionInterval, [weak] {
        if (auto self = weak.lock())
            self->refreshPermissions();
    });
}

LaunchAgentStatus HostApp::agentStatus() {
    return parts_.agent ? parts_.agent->status() : LaunchAgentStatus::notEnabled;
}

bool HostApp::installed() const {
    // A copy on a folder of its own never offers Start at Login.
    return parts_.agent && parts_.copies->isInstalled();
}

MenuRows HostApp::menuRows() {
    // A copy of the pointer goes into the callback below, so the rows do not depend on the
    // application. Without a workspace no settings page counts as openable.
    const auto workspace = parts_.workspace;
    const auto& setup = setupWindow().model();
    return MenuRows(
        status_, setup.complete(), installed(), agentStatus(),
        [workspace](SettingsPage page) { return workspace && workspace->opens(page); },
        setup.restartDecided());
}

void HostApp::rebuildMenu() {
    if (!statusItem_)
        return;
    const MenuRows rows = menuRows();
    statusItem_->setIcon(StatusIcon::icon(rows.icon));
    statusItem_->setToolTip(QString::fromStdString(rows.accessibilityLabel));
    std::weak_ptr<HostApp> weak = weak_from_this();
    fillMenu(*menu_, rows.rows, [weak](const MenuRow& row) {
        if (auto self = weak.lock())
            self->perform(row);
    });
}

// Made on first use. This window and the one for adding a device open each other through these
// accessors, so neither has to exist first.
DevicesWindow& HostApp::devicesWindow() {
    if (!devicesWindow_) {
        std::weak_ptr<HostApp> weak = weak_from_this();
        devicesWindow_ = std::make_unique<DevicesWindow>(parts_.server, [weak] {
            if (auto self = weak.lock())
                self->addDeviceWindow().open(false);
        });
    }
    return *devicesWindow_;
}

AddDeviceWindow& HostApp::addDeviceWindow() {
    if (!addDeviceWindow_) {
        std::weak_ptr<HostApp> weak = weak_from_this();
        addDeviceWindow_ = std::make_shared<AddDeviceWindow>(parts_.server, parts_.clock,
                                                             parts_.scheduler, [weak] {
                                                                 if (auto self = weak.lock())
                                                                     self->devicesWindow().show();
                                                             });
        addDeviceWindow_->readyMessage = parts_.readyMessage;
    }
    return *addDeviceWindow_;
}

SetupWindow& HostApp::setupWindow() {
    if (setupWindow_)
        return *setupWindow_;
    std::weak_ptr<HostApp> weak = weak_from_this();
    SetupWindow::Parts setup;
    setup.settings = parts_.settings;
    setup.scheduler = parts_.scheduler;
    setup.workspace = parts_.workspace;
    setup.bundlePath = parts_.copies->self().executable;
    setup.installed = parts_.copies->isInstalled();
    // With an error code, a folder that cannot be read counts as having no install script, where
    // the plain call would throw.
    std::error_code error;
    if (!parts_.sourceFolder.empty() &&
        std::filesystem::exists(std::filesystem::path(parts_.sourceFolder) / "scripts" / "install",
                                error))
        setup.installFolder = parts_.sourceFolder;
    setup.loginOffered = parts_.agent != nullptr;
    setup.makeBrowser = parts_.makeBrowser;
    // Asks the agent at each call, so setup sees a change made from the menu meanwhile.
    setup.agentStatus = [weak] {
        const auto self = weak.lock();
        return self ? self->agentStatus() : LaunchAgentStatus::notEnabled;
    };
    // Set only when given, so that an absent part does not overwrite what SetupWindow::Parts holds
    // by itself.
    if (parts_.requestScreenRecording)
        setup.requestScreenRecording = parts_.requestScreenRecording;
    if (parts_.promptForAccessibility)
        setup.promptForAccessibility = parts_.promptForAccessibility;
    if (parts_.readyMessage)
        setup.readyMessage = parts_.readyMessage;
    setup.turnOnLogin = [weak] {
        if (auto self = weak.lock())
            self->turnOnLoginForSetup();
    };
    setup.showCode = [weak] {
        if (auto self = weak.lock())
            self->addDeviceWindow().open(true);
    };
    setupWindow_ = SetupWindow::make(std::move(setup));
    return *setupWindow_;
}

void HostApp::perform(const MenuRow& row) {
    using Action = MenuRow::Action;
    switch (row.action) {
    case Action::none:
        return;
    case Action::showSetup:
        setupWindow().show();
        return;
    case Action::showAddDevice:
        addDeviceWindow().open(false);
        return;
    case Action::disconnect:
        parts_.server->disconnect("host");
        return;
    case Action::openSettings:
        if (row.page && parts_.workspace)
            parts_.workspace->openSettings(*row.page);
        return;
    case Action::showDevices:
        devicesWindow().show();
        return;
    case Action::showHistory:
        historyWindow_->show(parts_.server->history);
        return;
    case Action::showCoverMessage:
        coverMessageWindow_->show();
        return;
    case Action::toggleLogin:
        toggleLogin();
        return;
    case Action::showAbout:
        aboutPanel_->show();
        return;
    case Action::showWhatsNew:
        whatsNewWindow_->show();
        return;
    case Action::quit: {
        // One question at a time, however often the key is pressed meanwhile.
        if (askingToQuit_)
            return;
        askingToQuit_ = true;
        const bool quit = confirmQuit(QuitConfirmation::informativeText(agentStatus()));
        askingToQuit_ = false;
        // A signal may have begun the shutdown while the question was open; requestQuit then
        // returns without starting a second one.
        if (quit)
            requestQuit();
        return;
    }
    }
}

bool HostApp::showItself() {
    if (!parts_.shows) {
        Log::line("host-app: another start asked this copy to show itself, but it shows no status "
                  "item or windows here");
        return false;
    }
    // A postponement never stored counts as not postponed. With setup incomplete, postponed and
    // its window hidden, the menu is shown instead.
    const bool setupDue = !setupWindow().model().complete() &&
                          !parts_.settings->boolean(SetupKeys::postponed).value_or(false);
    if (setupWindow().isVisible() || setupDue) {
        setupWindow().show();
        return true;
    }
    showMenuAtPointer();
    return true;
}

void HostApp::showMenuAtPointer() {
    // There is no menu where nothing shows, and an open one is left where it is.
    if (menu_ && !menu_->isVisible())
        menu_->popup(QCursor::pos());
}

void HostApp::quitKeyPressed() {
    if (quitting_ || askingToQuit_)
        return;
    // An open menu holds the mouse and keyboard, so it is closed before the question needs them.
    if (auto* popup = QApplication::activePopupWidget())
        popup->close();
    // Asked once the key's own event is over: the question runs a loop of its own.
    std::weak_ptr<HostApp> weak = weak_from_this();
    QTimer::singleShot(0, [weak] {
        if (auto self = weak.lock())
            self->perform(MenuRow{.action = MenuRow::Action::quit});
    });
}

void HostApp::toggleLogin() {
    if (!parts_.agent)
        return;
    // Anything but enabled turns it on, a login item still waiting for approval included.
    const bool on = agentStatus() != LaunchAgentStatus::enabled;
    setStartAtLogin(*parts_.agent, on);
    // The login state comes from the agent and does not pass through setStatus, so the window and
    // the menu are refreshed by hand.
    setupWindow().update(status_);
    rebuildMenu();
}

void HostApp::turnOnLoginForSetup() {
    // A user's own autostart entry needs nobody's approval here, so there is no settings page to
    // open instead; a copy on a folder of its own never touches Start at Login.
    if (!parts_.agent || agentStatus() == LaunchAgentStatus::requiresApproval)
        return;
    setStartAtLogin(*parts_.agent, true);
    setupWindow().update(status_);
    rebuildMenu();
}

void HostApp::requestQuit() {
    if (quitting_)
        return;
    // Set before the shutdown starts, so that a later quit, signal or lost display returns at once
    // and cannot replace the task under way.
    quitting_ = true;
    shutDownThenExit(quitLimit);
}

void HostApp::terminationSignalled() {
    if (quitting_)
        return;
    quitting_ = true;
    shutDownThenExit(terminationLimit);
}

void HostApp::displayServerLost() {
    if (quitting_)
        return;
    quitting_ = true;
    Log::line("host: the X server went away — the session ends, then Orvanta Host quits");
    // The server hears of the loss before the shutdown begins, so the session ends for that reason
    // and not as part of an ordinary quit.
    if (parts_.server)
        parts_.server->displayServerLost();
    shutDownThenExit(terminationLimit, lostDisplayStatus, farewellFlight,
                     "host: Orvanta Host quits — the X server went away");
}

// The lambda captures nothing on purpose: a capture would live in the temporary closure, gone
// after this statement, while arguments are kept in the coroutine's own frame across each wait.
void HostApp::shutDownThenExit(double limit, int status, double atLeast,
                               std::optional<std::string> lastLine) {
    permissionWatch_.cancel();
    // Holds what it needs by value, not the application: the task is the application's own.
    shutdown_ = [](std::function<QCoro::Task<void>(double)> shutDown, std::function<void(int)> exit,
                   std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler,
                   double seconds, int status, double atLeast,
                   std::optional<std::string> lastLine) -> QCoro::Task<void> {
        const double started = clock ? clock->uptime() : 0;
        co_await shutDown(seconds);
        // What is left of the minimum time. With `atLeast` 1.0 and a shutdown of 0.3 seconds, 0.7
        // remain to sleep; after 2 seconds the result is -1 and the run ends at once. Without a
        // clock there is no extra wait.
        const double left = clock ? atLeast - (clock->uptime() - started) : 0;
        if (left > 0 && scheduler)
            co_await scheduler->sleep(left);
        // Written after the shutdown and the wait, so it follows what the engine logs while it
        // shuts down.
        if (lastLine)
            Log::line(*lastLine);
        exit(status);
    }(parts_.shutDown, parts_.exit, parts_.clock, parts_.scheduler, limit, status, atLeast,
                                                        std::move(lastLine));
}

} // namespace orvanta
