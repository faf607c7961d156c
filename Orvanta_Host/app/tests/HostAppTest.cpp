/*
 * Drives a real HostApp on a faked environment: the server, clock and scheduler come from the
 * fixture, and time moves when a test calls run. A test sets the fixture's fields, builds the app
 * with make, usually calls launch, then acts through the menu, the windows or the app's own
 * methods. Permissions, lock state and restart readiness are read from the fields at each call, so
 * a test can change them midway. Shutdown limits and exit statuses are recorded instead of ending
 * the process. The longest test opens the windows one after another and reads what they say.
 */
#include "Orvanta_Host/app/HostApp.h"

#include "OrvantaHostCore/testing/ServerFixture.h"
#include "OrvantaKit/covers/CoverMessage.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/about/AboutPanel.h"
#include "Orvanta_Host/app/AppWorkspace.h"
#include "Orvanta_Host/covers/CoverPanel.h"
#include "Orvanta_Host/launch/RunningCopies.h"
#include "Orvanta_Host/launch/tests/LaunchFakes.h"
#include "Orvanta_Host/setup/SetupWindow.h"
#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/windows/AddDeviceModel.h"
#include "Orvanta_Host/windows/AddDeviceView.h"
#include "Orvanta_Host/windows/AddDeviceWindow.h"
#include "Orvanta_Host/windows/AppIdentity.h"
#include "Orvanta_Host/windows/DevicesModel.h"
#include "Orvanta_Host/windows/DevicesView.h"
#include "Orvanta_Host/windows/DevicesWindow.h"
#include "Orvanta_Host/windows/SessionHistoryView.h"
#include "Orvanta_Host/windows/SessionHistoryWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Goes into a failing check's message, so the failure shows the whole log.
std::string joined(const Log::Capture& log) {
    std::string all;
    for (const auto& line : log.lines())
        all += line + "\n";
    return all;
}

class HostAppTest : public test::ServerFixture {
protected:
    HostAppTest() {
        // Comes first because Qt allows no widget before its application object exists.
        test::guiApp();
        // Confirms the owner at once, so pairing waits for no password. Set before the server is
        // made from this environment.
        fake.environment.confirmOwner = [](std::function<void(bool)> answer) { answer(true); };
        server = HostSignalingServer::make(fake.environment, webrtc);
    }
    ~HostAppTest() override {
        // The windows and the item go before the application's objects they use.
        app.reset();
    }

    // Builds the app without launching it, so a test can look at it before launch or do without
    // one. A second call in the same test replaces the first app. The agent, the owner's question
    // and the cover settings are among the parts left unset.
    std::shared_ptr<HostApp> make(bool shows) {
        HostApp::Parts parts;
        parts.server = server;
        parts.clock = fake.environment.clock;
        parts.scheduler = fake.environment.scheduler;
        parts.settings = fake.environment.settings;
        // Takes the fake directory held at this moment: a test that wants a fresh one must replace
        // `copies` before calling make.
        parts.copies = std::make_shared<RunningCopies>(
            RunningCopies::Parts{CopyRecord{1, 1, "/work/build/orvanta-host", "/data"},
                                 "/home/owner", copies, std::make_shared<test::FakeProcesses>(),
                                 fake.environment.scheduler, fake.environment.clock});
        parts.build = BuildInfo{{"CFBundleVersion", "0.1"}};
        parts.shows = shows;
        // These callbacks read the fixture's fields through `this`, not copies of them, which is
        // what lets a test revoke a permission after launch.
        parts.missingPermissions = [this] { return missing; };
        parts.canLock = [this] { return canLock; };
        parts.unlockOffered = [this] { return unlockOffered; };
        parts.restartReadiness = [this](bool) { return restart; };
        parts.workspace = workspace;
        parts.fileVaultIsOn = [] { return false; };
        parts.shutDown = [this](double limit) -> QCoro::Task<void> {
            // Recorded before the wait, so a second shutdown would show as a second entry even if
            // it never finished.
            shutdowns.push_back(limit);
            // Keeps the shutdown pending until a test calls run(1), which leaves a moment where
            // the app is quitting but hasn't exited.
            co_await fake.environment.scheduler->sleep(1);
        };
        parts.exit = [this](int status) { exits.push_back(status); };
        app = std::make_shared<HostApp>(std::move(parts));
        return app;
    }

    test::TestDevice a{"iPad"};
    std::shared_ptr<test::FakeCopies> copies = std::make_shared<test::FakeCopies>();
    // The defaults describe a computer with nothing to complain of: no permission missing, restart
    // ready, a lock that works. Each test changes just what it is about.
    std::set<HostPermission> missing;
    RestartReadiness restart = RestartReadiness::ready;
    bool canLock = true;
    bool unlockOffered = true;
    // Null unless a test sets it, and handed over in make, so setting it later has no effect on an
    // app already built.
    std::shared_ptr<AppWorkspace> workspace;
    // Lists rather than last values: comparing with a list of one proves both the value and that
    // it happened once.
    std::vector<double> shutdowns;
    std::vector<int> exits;
    std::shared_ptr<HostApp> app;
};

TEST_F(HostAppTest, WithNothingToShowEachNewStatusLineGoesToTheLog) {
    Log::Capture log;
    make(false)->launch();
    pair({&a});
    run();
    // The log stands in for the menu here, as no status item is made.
    EXPECT_EQ(app->statusItem(), nullptr);
    EXPECT_TRUE(log.contains("host-app: automatic updates off — not the packaged Host: a test "
                             "build never replaces itself"));
    listener().becomeReady(4000);
    run();
    // Counted rather than searched for, because a line written twice would pass a plain search.
    EXPECT_EQ(log.count("host-app: status: Waiting for a device"), 1u) << joined(log);
    // The same line again is not news.
    app->refreshDevices();
    app->refreshPermissions();
    EXPECT_EQ(log.count("host-app: status: Waiting for a device"), 1u);
}

TEST_F(HostAppTest, TheLiveTimeIsSetOnConnectingAndClearedAfter) {
    make(false);
    // Called directly, without a device or a launch: the live time follows from the connection
    // alone.
    app->connectionChanged(HostStatus::Connection::waiting());
    EXPECT_FALSE(app->status().liveSince);
    app->connectionChanged(HostStatus::Connection::connected("iPad"));
    const auto since = app->status().liveSince;
    ASSERT_TRUE(since);
    // Moves the clock on, so a time set anew by the next call would differ from `since`.
    run(30);
    // A new name on the same connection keeps the time.
    app->connectionChanged(HostStatus::Connection::connected("Owner's iPad"));
    EXPECT_EQ(app->status().liveSince, since);
    app->connectionChanged(HostStatus::Connection::waiting());
    EXPECT_FALSE(app->status().liveSince);
}

TEST_F(HostAppTest, PermissionsAreReadAgainOnlyWhileOneIsMissing) {
    make(false);
    missing = {HostPermission::accessibility};
    // The read that finds something missing also starts the repeated reading, which the next step
    // relies on.
    app->refreshPermissions();
    EXPECT_EQ(app->status().missing, missing);
    missing.clear();
    // Nobody asks here: one interval passing is enough for the grant to be noticed.
    run(HostApp::permissionInterval);
    EXPECT_TRUE(app->status().missing.empty());
    // Nothing missing: no timer is left, so a permission taken away shows only when asked again.
    missing = {HostPermission::screenRecording};
    // Ten intervals give a timer left running ample chance to show itself. No setup window is open
    // either, which would keep the reading going.
    run(10 * HostApp::permissionInterval);
    EXPECT_TRUE(app->status().missing.empty());
}

TEST_F(HostAppTest, AQuitAndASignalShutTheEngineDownOnce) {
    make(false)->launch();
    // The first request sets the limit and starts the shutdown; the two after it must add neither
    // a shutdown nor an exit.
    app->requestQuit();
    app->terminationSignalled();
    app->requestQuit();
    EXPECT_TRUE(app->quitting());
    // The engine's shutdown is still waiting at this point, and the exit must not overtake it.
    EXPECT_TRUE(exits.empty());
    run(1);
    EXPECT_EQ(shutdowns, std::vector<double>{HostApp::quitLimit});
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(HostAppTest, ASignalWaitsLessForTheEngine) {
    make(false)->launch();
    app->terminationSignalled();
    // A quit after the signal doesn't lengthen the wait: the limit stays the one the shutdown
    // began with.
    app->requestQuit();
    run(1);
    EXPECT_EQ(shutdowns, std::vector<double>{HostApp::terminationLimit});
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(HostAppTest, TheXServerGoingAwayShutsTheEngineDownAndEndsTheRunWithStatusOne) {
    Log::Capture log;
    make(false)->launch();
    app->displayServerLost();
    // Neither a later signal nor a second loss may turn the status back to 0 or add another exit.
    app->terminationSignalled();
    app->displayServerLost();
    run(1);
    EXPECT_EQ(shutdowns, std::vector<double>{HostApp::terminationLimit});
    EXPECT_EQ(exits, std::vector<int>{HostApp::lostDisplayStatus});
    EXPECT_TRUE(log.contains("host: Orvanta Host quits — the X server went away"));
}

TEST_F(HostAppTest, TheQuitQuestionDecides) {
    make(false)->launch();
    std::vector<std::string> asked;
    bool answer = false;
    // Replaces the dialog. It reads `answer` by reference, so the same question can be refused
    // first and accepted next.
    app->confirmQuit = [&](const std::string& text) {
        asked.push_back(text);
        return answer;
    };
    const MenuRow quit{.title = "Quit Orvanta Host", .action = MenuRow::Action::quit};
    app->perform(quit);
    // A refusal leaves the app running and able to ask again.
    EXPECT_FALSE(app->quitting());
    answer = true;
    app->perform(quit);
    EXPECT_TRUE(app->quitting());
    // Must hold before the first entry is read below, so a missing question fails the test instead
    // of reading past the end.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "Your devices can't reach this computer until you start Orvanta Host "
                        "again.");
}

TEST_F(HostAppTest, TheStatusItemShowsTheRowsAndRunsTheirActions) {
    make(true)->launch();
    pair({&a});
    listener().becomeReady(4000);
    run();
    ASSERT_NE(app->statusItem(), nullptr);
    EXPECT_EQ(app->statusItem()->toolTip(), "Orvanta Host, Waiting for a device");
    // Separators become dashes, so one comparison covers the titles, their order and their
    // grouping.
    QStringList titles;
    for (auto* action : app->menu()->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // Qt menus set what follows a tab in an action's text apart as its shortcut, so the key is
    // part of Quit's text.
    EXPECT_EQ(titles.join('|'), "Waiting for a device|-|Finish Setting Up…|Add a Device…|"
                                "Devices with Access…|-|"
                                "Session History…|Cover Message…|-|About Orvanta Host|"
                                "What's New…|Quit Orvanta Host\tCtrl+Q");
    // The first row tells the state and does nothing when chosen.
    EXPECT_FALSE(app->menu()->actions().front()->isEnabled());

    // A name with an ampersand keeps it, rather than marking a shortcut.
    app->connectionChanged(HostStatus::Connection::connected("Tom & Ann's iPad"));
    // Fetched again because the change of connection changes the rows. Qt draws "&&" as one
    // ampersand, so the doubled form is the right one here.
    const auto actions = app->menu()->actions();
    EXPECT_TRUE(actions[0]->text().startsWith("Being viewed from Tom && Ann's iPad"));
    EXPECT_EQ(actions[1]->text(), "End Session");

    // The Quit row asks first, so without this yes the trigger below wouldn't quit.
    app->confirmQuit = [](const std::string&) { return true; };
    app->menu()->actions().back()->trigger();
    EXPECT_TRUE(app->quitting());
}

TEST_F(HostAppTest, SetupShowsAtLaunchAndTheMenuOffersItUntilItIsComplete) {
    make(true)->launch();
    pair({&a});
    listener().becomeReady(4000);
    run();
    auto& setup = app->setupWindow();
    EXPECT_TRUE(setup.isVisible());
    // While it shows, the permissions are read again.
    missing = {HostPermission::accessibility};
    // Nothing was missing at launch, so no timer for a missing permission explains this read: the
    // open setup window does.
    run(HostApp::permissionInterval);
    EXPECT_EQ(app->status().missing, missing);
    EXPECT_FALSE(setup.model().accessibility());
    // Cleared before closing, so that the menu's setup row below is due to unfinished setup and
    // not to a permission.
    missing.clear();

    setup.close();
    // Closing the window before setup is complete counts as putting it off, and that is kept in
    // the settings.
    EXPECT_EQ(fake.environment.settings->boolean("setupPostponed"), true);
    // Looked up by its text, since its place depends on which other rows show.
    QAction* finish = nullptr;
    for (auto* action : app->menu()->actions())
        if (action->text() == "Finish Setting Up…")
            finish = action;
    ASSERT_NE(finish, nullptr);
    finish->trigger();
    EXPECT_TRUE(setup.isVisible());

    // Its last step shows a code as setup's last step.
    setup.model().actions.showCode();
    // The step hands over from one window to the other: setup hides, and Add a Device opens
    // knowing that it finishes setup.
    run();
    EXPECT_FALSE(setup.isVisible());
    ASSERT_NE(app->addDeviceWindow().window(), nullptr);
    EXPECT_TRUE(app->addDeviceWindow().model().finishingSetup());
    EXPECT_TRUE(app->addDeviceWindow().window()->isVisible());
}

// What a person reads of a window: its title and every visible label, button, box title, text
// field, table cell and header, tool tip and spoken name.
QStringList visibleTexts(QWidget& window) {
    QStringList texts{window.windowTitle()};
    const auto add = [&texts](const QString& text) {
        if (!text.isEmpty())
            texts << text;
    };
    // Goes through children at every depth, so texts inside nested layouts and boxes are read too.
    for (auto* widget : window.findChildren<QWidget*>()) {
        // Asks whether the widget would show if the window did, so the answer doesn't depend on
        // the window being on screen. Hidden steps and warnings are left out.
        if (!widget->isVisibleTo(&window))
            continue;
        add(widget->toolTip());
        add(widget->accessibleName());
        if (auto* label = qobject_cast<QLabel*>(widget))
            add(label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            add(button->text());
        else if (auto* box = qobject_cast<QGroupBox*>(widget))
            add(box->title());
        else if (auto* field = qobject_cast<QLineEdit*>(widget))
            add(field->text() + " " + field->placeholderText());
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
            add(plain->toPlainText());
        // Cells are items, not child widgets, so the search above can't find them. A cell or
        // header that was never set is null and is passed over.
        if (auto* table = qobject_cast<QTableWidget*>(widget)) {
            for (int column = 0; column < table->columnCount(); ++column) {
                if (const auto* header = table->horizontalHeaderItem(column))
                    add(header->text());
                for (int row = 0; row < table->rowCount(); ++row)
                    if (const auto* item = table->item(row, column))
                        add(item->text());
            }
        }
    }
    return texts;
}

// The words that belong to another system: none of them may show on this one.
const QRegularExpression
    foreign(QStringLiteral("\\bMac\\b|Finder|FileVault|Applications|Touch ID"));

// Mac counts as a whole word, so "Machine" passes while "this Mac" fails; the other words match
// even inside a longer one. The check is case-sensitive.
void expectNoForeignWords(const QStringList& texts, const char* where) {
    for (const auto& text : texts)
        EXPECT_FALSE(foreign.match(text).hasMatch()) << where << ": " << text.toStdString();
}

// Shows the window's picture to people, and reads what it says.
void readWindow(QWidget& window, const char* shot) {
    // The picture's name also labels a failure, which tells the many windows of one test apart. A
    // failed picture doesn't keep the words from being read.
    EXPECT_TRUE(test::saveShot(window, QString::fromUtf8(shot))) << shot;
    expectNoForeignWords(visibleTexts(window), shot);
}

// Titled and closable only: nothing to minimise or maximise it with, and no size but its own.
void expectTitledAndClosableOnly(const QWidget& window, const char* which) {
    const auto flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint)) << which;
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint)) << which;
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint)) << which;
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint)) << which;
    // Equal smallest and largest sizes are how Qt holds a window at one size; a resizable window
    // has room between them.
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << which;
}

// A label that shows a picture, not a word.
void expectPicture(QWidget& window, const char* name) {
    const auto* label = window.findChild<QLabel*>(QString::fromUtf8(name));
    // An ASSERT leaves this helper but not its caller, so a caller that needs the label must look
    // for null itself.
    ASSERT_NE(label, nullptr) << name;
    EXPECT_TRUE(label->text().isEmpty()) << name << ": " << label->text().toStdString();
    EXPECT_FALSE(label->pixmap().isNull()) << name;
}

// A label that shows the application's icon at its size.
void expectAppIcon(QWidget& window, const char* name, int side) {
    expectPicture(window, name);
    // Looked up again because expectPicture may have returned early on a missing label, and
    // reading its picture would then go through null.
    const auto* label = window.findChild<QLabel*>(QString::fromUtf8(name));
    if (label == nullptr)
        return;
    const QPixmap shown = label->pixmap();
    // The icon is asked for at the scale of the shown picture, so the images also match on a
    // scaled screen: a side of 96 at ratio 2 means up to 192 pixels.
    EXPECT_EQ(shown.toImage(),
              AppIdentity::icon().pixmap(QSize(side, side), shown.devicePixelRatio()).toImage())
        << name;
}

QWidget* topLevelTitled(const QString& title) {
    // Closed windows can stay in Qt's list, so hidden ones are passed over. Null when no visible
    // window has the title.
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title)
            return widget;
    return nullptr;
}

// A desktop with nothing installed: no settings program, no file manager.
class BareDesktop final : public AppWorkspace {
public:
    bool opens(SettingsPage) override { return false; }
    bool openSettings(SettingsPage) override { return false; }
    bool reveals() override { return false; }
    // Answers before it returns, so a caller gets its refusal without events running.
    void reveal(const std::string&, std::function<void(bool)> shown) override { shown(false); }
};

TEST_F(HostAppTest, EveryWindowSpeaksOfThisComputerAndShowsItsMarksAsPictures) {
    // Set before make, which hands the workspace to the app.
    workspace = std::make_shared<BareDesktop>();
    // Both permissions missing and a restart that can't log in bring out the menu's warning rows
    // together, so that their wording is read as well.
    missing = {HostPermission::screenRecording, HostPermission::accessibility};
    restart = RestartReadiness::fileVaultBlocksAutoLogin;
    make(true)->launch();
    pair({&a});
    listener().becomeReady(4000);
    run();

    // Setup, outside the install folders, with its restart choices.
    auto& setup = app->setupWindow();
    ASSERT_TRUE(setup.isVisible());
    readWindow(*setup.window(), "words-setup");
    expectTitledAndClosableOnly(*setup.window(), "setup");
    expectAppIcon(*setup.window(), "appIcon", 96);
    // Nothing here shows a folder: the install step says where, and offers no button.
    for (auto* button :
         setup.window()->findChildren<QAbstractButton*>(QStringLiteral("stepButton")))
        EXPECT_FALSE(button->isVisibleTo(setup.window())) << button->text().toStdString();
    // Opens the choices as a window of their own, which is read and checked apart from setup.
    setup.window()->chooseRestart();
    auto* choices = setup.window()->restartChoices();
    ASSERT_NE(choices, nullptr);
    readWindow(*choices, "words-setup-restart");
    expectTitledAndClosableOnly(*choices, "restart choices");
    // Absent, not merely hidden: with no settings program on this desktop the button isn't made.
    EXPECT_EQ(choices->findChild<QAbstractButton*>(QStringLiteral("openSettings")), nullptr);
    setup.window()->restartChoices()->close();

    // The status menu and its item, with every warning line; none leads to a page nothing here
    // opens.
    QStringList menu{app->statusItem()->toolTip()};
    for (auto* action : app->menu()->actions()) {
        menu << action->text();
        if (action->text().startsWith(QStringLiteral("Grant")) ||
            action->text().startsWith(QStringLiteral("After this computer"))) {
            EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        }
    }
    // One row for each of the two permissions set missing above. Without this count the loop would
    // pass on a menu that has no such rows.
    EXPECT_EQ(menu.filter(QStringLiteral("Grant")).size(), 2);
    expectNoForeignWords(menu, "status menu");
    app->menu()->adjustSize();
    test::saveShot(*app->menu(), QStringLiteral("words-status-menu"));
    // The quit question isn't opened here, so its texts are checked at their source.
    expectNoForeignWords(
        {QString::fromUtf8(QuitConfirmation::title), QString::fromUtf8(QuitConfirmation::message),
         QString::fromStdString(QuitConfirmation::informativeText(LaunchAgentStatus::enabled))},
        "quit alert");
    EXPECT_STREQ(QuitConfirmation::title, "Orvanta Host");

    // Add a Device: the code, the confirm step with the device's kind, and each ending.
    auto& adding = app->addDeviceWindow();
    adding.open(false);
    run();
    ASSERT_NE(adding.window(), nullptr);
    ASSERT_TRUE(adding.window()->isVisible());
    readWindow(*adding.window(), "words-add-device-code");
    expectTitledAndClosableOnly(*adding.window(), "Add a Device");
    // Sending the code copies it, and the window says so.
    for (auto* button : adding.window()->findChildren<QAbstractButton*>())
        if (button->text() == "Send Pairing Code…")
            button->click();
    // Looked up whether it shows or not, so a missing label and a hidden one fail in different
    // checks.
    const auto* copied = adding.window()->findChild<QLabel*>(QStringLiteral("copied"));
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->isVisibleTo(adding.window()));
    readWindow(*adding.window(), "words-add-device-copied");
    // The progress is handed to the window directly, so each step can be shown without a second
    // device pairing for real.
    adding.pairingChanged(PairingProgress{PairingProgress::Confirming{
        "Ann's Phone", DeviceKind::iPhone, {"apple", "river", "stone", "cloud"}, false}});
    readWindow(*adding.window(), "words-add-device-confirm");
    expectPicture(*adding.window(), "kind");
    const struct {
        PairingProgress progress;
        const char* shot;
    } endings[] = {
        {PairingProgress{PairingProgress::Paired{"Ann's Phone"}}, "words-add-device-paired"},
        {PairingProgress{PairingProgress::Stopped{}}, "words-add-device-stopped"},
        {PairingProgress{PairingProgress::Full{}}, "words-add-device-full"},
    };
    // One window goes through the endings in turn, which also shows that each replaces the one
    // before. An ending's mark must be a picture, not a character.
    for (const auto& ending : endings) {
        adding.pairingChanged(ending.progress);
        readWindow(*adding.window(), ending.shot);
        expectPicture(*adding.window(), "mark");
        expectTitledAndClosableOnly(*adding.window(), ending.shot);
    }
    adding.window()->close();

    // Devices with Access, with the paired device; and its removal question.
    app->devicesWindow().show();
    readWindow(*app->devicesWindow().window(), "words-devices");
    expectPicture(*app->devicesWindow().window(), "symbol");
    // Made by hand to feed the removal text, without taking a row from the window.
    const DevicesModel::Row only{
        .id = {}, .name = "iPad", .kind = {}, .added = {}, .words = "—", .isLive = true};
    // The window has a paired device, so its two texts for an empty list can't be read on screen.
    expectNoForeignWords({QString::fromStdString(DevicesModel::removalMessage(only, 1)),
                          QString::fromStdString(DevicesModel::emptyText(true)),
                          QString::fromStdString(DevicesModel::emptyText(false))},
                         "devices");
    // The removal question bears the application's name, as every alert does.
    auto* devices = app->devicesWindow().window();
    // A row is selected first, as Remove acts on the selection.
    devices->findChild<QTableWidget*>()->selectRow(0);
    devices->findChild<QAbstractButton*>(QStringLiteral("remove"))->click();
    // The click returns while the question is still open, so the question can be found as a child
    // of the window and read.
    auto* removal = devices->findChild<QMessageBox*>();
    ASSERT_NE(removal, nullptr);
    EXPECT_EQ(removal->windowTitle(), "Orvanta Host");
    readWindow(*removal, "words-removal-alert");
    expectTitledAndClosableOnly(*removal, "removal alert");
    // Refused, so the device stays paired for the rest of the test.
    removal->reject();

    // The Cover Message window: the owner's text, fixed in size.
    app->perform(MenuRow{.action = MenuRow::Action::showCoverMessage});
    // Found by its title among the top-level windows, and so proved visible as well.
    auto* coverMessage = topLevelTitled(QStringLiteral("Cover Message"));
    ASSERT_NE(coverMessage, nullptr);
    readWindow(*coverMessage, "words-cover-message");
    expectTitledAndClosableOnly(*coverMessage, "Cover Message");

    // Session History and About.
    app->perform(MenuRow{.action = MenuRow::Action::showHistory});
    ASSERT_NE(app->historyWindow().window(), nullptr);
    // Read for its words alone: this window isn't held to a single size as the others are.
    readWindow(*app->historyWindow().window(), "words-session-history");
    app->perform(MenuRow{.action = MenuRow::Action::showAbout});
    auto* about = topLevelTitled(AboutPanel::title);
    ASSERT_NE(about, nullptr);
    readWindow(*about, "words-about");
    expectTitledAndClosableOnly(*about, "About");
    expectAppIcon(*about, "icon", 64);

    // A cover on a small monitor, with the longest message the form takes: wrapped, not cut; the
    // icon above it, and no address line in a build without one.
    CoverSettings coverSettings(std::make_shared<CoverSettings::MemoryStore>());
    // Long enough to need several lines on the 1024 by 768 monitor below.
    coverSettings.setMessage(
        "Back at three: please do not unplug anything or move the mouse on this desk, ok?");
    CoverPanel cover({Rect{{0, 0}, {1024, 768}}, CoverPanelRequest::inUseBy("Ann's Phone"),
                      "Disconnect", [] {}, false},
                     coverSettings);
    cover.showHighlight(0);
    cover.show();
    readWindow(cover, "words-cover");
    expectAppIcon(cover, "icon", 84);
    const auto* message = cover.findChild<QLabel*>(QStringLiteral("message"));
    ASSERT_NE(message, nullptr);
    EXPECT_LE(message->width(), cover.width());
    // heightForWidth is the height the wrapped text needs at this width; a lower label would cut
    // its last lines.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_EQ(cover.findChild<QLabel*>(QStringLiteral("footer")), nullptr);
    for (const auto* label : cover.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral(".invalid")));
    // The panel above was read with one highlight, so the whole list is checked here. Each length
    // is passed along because a string view needn't end in a null.
    QStringList highlights;
    for (const auto line : CoverMessage::highlights)
        highlights << QString::fromUtf8(line.data(), qsizetype(line.size()));
    expectNoForeignWords(highlights, "cover highlights");
}

TEST_F(HostAppTest, CtrlQAsksToQuitFromTheMenuAndFromEveryWindow) {
    make(true)->launch();
    run();
    int asked = 0;
    // Refusing keeps the app running, so the key can be tried again and the count tells how often
    // it asked.
    app->confirmQuit = [&](const std::string&) {
        ++asked;
        return false;
    };
    // The menu shows the key beside Quit.
    EXPECT_EQ(app->menu()->actions().back()->text(), "Quit Orvanta Host\tCtrl+Q");

    // While a menu is open it takes the keyboard, so the key has to work from inside it too.
    app->menu()->popup(QPoint(0, 0));
    QTest::keyClick(app->menu(), Qt::Key_Q, Qt::ControlModifier);
    // Waited for rather than read at once, as the question may come after the key press has
    // returned. By then the menu has closed and isn't left open behind the question.
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked == 1; }));
    EXPECT_FALSE(app->menu()->isVisible());

    app->setupWindow().show();
    app->perform(MenuRow{.action = MenuRow::Action::showAbout});
    auto* about = topLevelTitled(AboutPanel::title);
    ASSERT_NE(about, nullptr);
    // The cast gives both entries one type, which a braced list in a for loop needs.
    for (auto* window : {static_cast<QWidget*>(app->setupWindow().window()), about}) {
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    // One question from the menu and one from each of the two windows.
    EXPECT_EQ(asked, 3);
    // Q alone, or with another modifier, is typing.
    QTest::keyClick(about, Qt::Key_Q);
    // Ctrl+Shift+Q contains the shortcut's keys, so this shows that the modifiers must match
    // exactly.
    QTest::keyClick(about, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(app->quitting());
}

TEST_F(HostAppTest, ALeftClickOnTheStatusItemOpensItsMenu) {
    make(true)->launch();
    run();
    ASSERT_FALSE(app->menu()->isVisible());
    // The signal is emitted by hand, so the test needs no desktop with a tray to click in. Trigger
    // is Qt's reason for a plain click.
    emit app->statusItem()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(app->menu()->isVisible());
    app->menu()->close();
}

// Started again from the applications menu or a terminal, the host shows itself as a desktop
// app does: the setup window while it is open or due, else its menu.
TEST_F(HostAppTest, StartedAgainItShowsItsSetupWindowOrItsMenu) {
    Log::Capture log;
    make(true)->launch();
    run();
    auto& setup = app->setupWindow();
    ASSERT_TRUE(setup.isVisible());
    // Plays a second start asking this copy to show itself. True means that it did, false that it
    // has nothing to show, and no value that it is quitting.
    EXPECT_EQ(copies->askThis(), true);
    EXPECT_TRUE(setup.isVisible());
    EXPECT_FALSE(app->menu()->isVisible());

    // Put off with Later: the menu.
    setup.close();
    // Setup is still unfinished but was put off, so it isn't forced on the owner again.
    EXPECT_EQ(copies->askThis(), true);
    EXPECT_FALSE(setup.isVisible());
    EXPECT_TRUE(app->menu()->isVisible());
    app->menu()->close();

    // On its way out it leaves the new start to wait for it to be gone.
    app->confirmQuit = [](const std::string&) { return true; };
    // Quitting begins here but doesn't end, since no time is run: the app still exists when it is
    // asked next.
    app->perform(MenuRow{.action = MenuRow::Action::quit});
    EXPECT_EQ(copies->askThis(), std::nullopt);
    EXPECT_FALSE(app->menu()->isVisible());

    // A fresh directory, set before make, so the question below reaches the new app and not the
    // one that is quitting.
    copies = std::make_shared<test::FakeCopies>();
    make(false)->launch();
    EXPECT_EQ(copies->askThis(), false);
    EXPECT_TRUE(log.contains("host-app: another start asked this copy to show itself, but it shows "
                             "no status item or windows here"));
}

// Kept logging in by hand, the owner is no longer told in the menu what a restart costs.
TEST_F(HostAppTest, KeepItThisWayTakesTheRestartLineOutOfTheMenu) {
    // Set before launch, so the menu's first rows already carry the warning.
    restart = RestartReadiness::autoLoginOff;
    make(true)->launch();
    run();
    const QString line =
        "Turn on automatic login — otherwise this computer is unreachable after it restarts";
    // Reads the menu anew at each call, so the rows before and after the choice can be compared.
    const auto titles = [&] {
        QStringList all;
        for (auto* action : app->menu()->actions())
            all << action->text();
        return all;
    };
    EXPECT_TRUE(titles().contains(line)) << titles().join('|').toStdString();
    app->setupWindow().model().actions.skipRestart();
    // The row goes as soon as the choice is made, without time passing or the menu being opened.
    EXPECT_FALSE(titles().contains(line)) << titles().join('|').toStdString();
}

TEST_F(HostAppTest, WhereNothingCanLockTheMenuAndSetupSaySo) {
    // Both are off from the start, so the menu and setup have to say so at launch.
    canLock = false;
    unlockOffered = false;
    make(true)->launch();
    pair({&a});
    listener().becomeReady(4000);
    run();
    QStringList titles;
    for (auto* action : app->menu()->actions())
        titles << action->text();
    // The warning comes straight after the state line, ahead of the first separator.
    EXPECT_EQ(titles.mid(0, 2), (QStringList{"Waiting for a device", MenuRows::nothingLocks}));
    EXPECT_FALSE(app->menu()->actions().at(1)->isEnabled());
    EXPECT_FALSE(app->setupWindow().model().canLock());
    EXPECT_FALSE(app->setupWindow().model().unlockOffered());

    // A screensaver that starts later is found the next time the menu opens.
    canLock = true;
    // Emits the signal Qt sends before a menu opens, which is where the app looks at the lock
    // again; no menu has to appear.
    emit app->menu()->aboutToShow();
    // The second row still exists but is another one, since the warning has gone from its place.
    EXPECT_FALSE(app->menu()->actions().at(1)->text() == MenuRows::nothingLocks);
    // The same look also updates setup, so the menu and the window agree.
    EXPECT_TRUE(app->setupWindow().model().canLock());
}

} // namespace
} // namespace orvanta
