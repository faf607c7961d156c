/*
 * Drives the setup window and its view through real widgets and checks what they show, store and
 * call. The first fixture builds the whole window over fakes: a clock moved by hand, settings it
 * can read back, a workspace that records requests, and a browser whose answers the test delivers.
 * A test calls make(), feeds facts in through update() or the browser's handlers, then reads the
 * model, the settings and the recorded calls. The second fixture leaves the window out: it sets
 * the model, calls show(), and presses keys or buttons, with the model's onChange rebuilding the
 * view.
 */
#include "Orvanta_Host/setup/SetupWindow.h"

#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/app/AppWorkspace.h"
#include "Orvanta_Host/setup/SetupView.h"
#include "Orvanta_Host/testing/GuiTestApp.h"
#include "platform/linux/ServiceBrowser.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

namespace orvanta {
namespace {

using LocalNetwork = SetupModel::LocalNetwork;
using Step = SetupModel::Step;

// A desktop whose settings programs and file manager the test chooses; it records what it opens.
class RecordingWorkspace final : public AppWorkspace {
public:
    bool opens(SettingsPage page) override { return pages.contains(page); }
    // The page is recorded before the answer is worked out, so a request for a page missing from
    // the set still leaves a trace.
    bool openSettings(SettingsPage page) override {
        opened.push_back(page);
        return opens(page);
    }
    bool reveals() override { return fileManager; }
    // Answers through the callback before returning, so a test can check the window's reaction
    // right after the key press. With fileManager true and folderShows false the button is offered
    // but the answer is false.
    void reveal(const std::string& path, std::function<void(bool)> shown) override {
        revealed.push_back(path);
        shown(fileManager && folderShows);
    }
    std::set<SettingsPage> pages{SettingsPage::privacy, SettingsPage::accessibility,
                                 SettingsPage::users};
    bool fileManager = true;
    // xdg-open is there but nothing it finds shows a folder.
    bool folderShows = true;
    // Requests are kept in order with repeats, so comparing the whole vector also catches an extra
    // one.
    std::vector<SettingsPage> opened;
    std::vector<std::string> revealed;
};

// Reports what a test tells it to; the only browser that can be refused the network.
class FakeBrowser final : public ServiceBrowser {
public:
    explicit FakeBrowser(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    // Clearing the flag tells the test that the window has let go of the browser, without reading
    // through a pointer that may dangle.
    ~FakeBrowser() override { *alive_ = false; }
    void start() override { started = true; }
    bool started = false;

private:
    // Shared with the fixture, so it can still be read once this object is gone.
    std::shared_ptr<bool> alive_;
};

// Finds the first button of that name that isn't hidden within root, even if root itself isn't on
// screen. Null means none is on offer, which several tests check for; one that clicks the result
// directly relies on a match.
QPushButton* buttonNamed(QWidget& root, const char* name) {
    for (auto* button : root.findChildren<QPushButton*>(QString::fromUtf8(name)))
        if (button->isVisibleTo(&root))
            return button;
    return nullptr;
}

// Gives an empty list when nothing matches, so a caller that takes front() needs at least one
// visible label.
QStringList visibleTexts(QWidget& root, const char* name) {
    QStringList texts;
    for (auto* label : root.findChildren<QLabel*>(QString::fromUtf8(name)))
        if (label->isVisibleTo(&root))
            texts << label->text();
    return texts;
}

// The rows on show: a remade view's old content lingers, hidden, until the loop turns.
QList<QWidget*> rowsOf(QWidget& root) {
    QList<QWidget*> rows;
    for (auto* row : root.findChildren<QWidget*>(QStringLiteral("step")))
        if (row->isVisibleTo(&root))
            rows << row;
    return rows;
}

// The window is declared after the fakes and the vectors its callbacks write to. Members go in
// reverse order, so the fixture releases the window while those are still there.
class SetupWindowTest : public ::testing::Test {
protected:
    // Runs before a test makes any widget, because Qt needs its application object first.
    SetupWindowTest() { test::guiApp(); }

    // Builds a window over the fixture's fakes as they stand, so a setting stored beforehand is
    // there for it to read. Calling it again after setup.reset() plays a second run of the program
    // on the same settings.
    SetupWindow& make(bool installed = true, bool loginOffered = true,
                      const std::string& installFolder = "") {
        SetupWindow::Parts parts;
        parts.installFolder = installFolder;
        parts.loginOffered = loginOffered;
        parts.settings = settings;
        parts.scheduler = scheduler;
        parts.workspace = workspace;
        parts.bundlePath = "/usr/bin/orvanta-host";
        parts.installed = installed;
        // The window owns the browser it gets; the fixture keeps a plain pointer that is good only
        // while the flag is true. Each browser has a flag of its own, so an old one destroyed
        // after its successor is made can't mark the new one dead.
        parts.makeBrowser = [this](const std::string& type) {
            types.push_back(type);
            alive = std::make_shared<bool>(true);
            auto made = std::make_unique<FakeBrowser>(alive);
            browser = made.get();
            return made;
        };
        // Reads the field at the moment of the call, so a test can change the login state between
        // two updates of one window.
        parts.agentStatus = [this] { return agent; };
        parts.requestScreenRecording = [this] { calls.push_back("screen recording request"); };
        parts.promptForAccessibility = [this] { calls.push_back("accessibility prompt"); };
        parts.readyMessage = [] { return std::string("Studio is ready."); };
        parts.turnOnLogin = [this] { calls.push_back("turn on login"); };
        parts.showCode = [this] { calls.push_back("show code"); };
        setup = SetupWindow::make(std::move(parts));
        // Attached once the window exists, so the count starts from zero after construction.
        setup->onChange = [this] { ++changes; };
        return *setup;
    }

    // Every fact of a finished setup but the Local Network check's.
    static HostStatus finished() {
        HostStatus status;
        status.restart = RestartReadiness::ready;
        status.pairedDevices = 1;
        return status;
    }

    // The browser's handler, called the way a browser calls it: from a copy, since it may end
    // the browser.
    void results(std::size_t count) {
        ASSERT_TRUE(*alive);
        const auto handler = browser->onResultsChanged;
        handler(count);
    }
    void state(ServiceBrowser::State value) {
        ASSERT_TRUE(*alive);
        const auto handler = browser->onStateChanged;
        handler(value);
    }

    // Time stands still until a test advances it, so the 30 s deadline is crossed without waiting.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    LaunchAgentStatus agent = LaunchAgentStatus::enabled;
    std::vector<std::string> types;
    // Not owned, and replaced whenever the window asks for another browser.
    FakeBrowser* browser = nullptr;
    std::shared_ptr<bool> alive;
    std::vector<std::string> calls;
    int changes = 0;
    std::shared_ptr<SetupWindow> setup;
    Log::Capture log;
};

TEST_F(SetupWindowTest, AnAdvertSeenBeforeTheDeadlineAllowsAndTheTimerThenDoesNothing) {
    auto& window = make();
    window.update(finished());
    window.allowLocalNetwork();
    EXPECT_EQ(window.model().localNetwork(), LocalNetwork::checking);
    // The service type the window asks for; the vector's length is also the number of checks
    // started so far.
    ASSERT_EQ(types, std::vector<std::string>{"_orvanta._tcp"});
    EXPECT_TRUE(browser->started);

    // One second short of the deadline, so the results decide the outcome and not the timer.
    scheduler->advance(29);
    // An empty result set is no answer yet.
    results(0);
    EXPECT_EQ(window.model().localNetwork(), LocalNetwork::checking);
    results(1);
    EXPECT_EQ(window.model().localNetwork(), LocalNetwork::allowed);
    EXPECT_EQ(settings->boolean("localNetworkAllowed"), true);
    // The first advert ends the browser from inside its own handler, which is the case results()
    // copies the handler for.
    EXPECT_FALSE(*alive);
    EXPECT_TRUE(window.model().complete());
    EXPECT_GE(changes, 1);

    // Reaches 30 s since the check began. A timer that still acted would turn allowed into notYet
    // and log the line looked for below.
    scheduler->advance(1);
    EXPECT_EQ(window.model().localNetwork(), LocalNetwork::allowed);
    EXPECT_FALSE(log.contains("Local Network check found no Orvanta advert"));
}

TEST_F(SetupWindowTest, WithoutAnAdvertTheCheckGivesUpAfterThirtySeconds) {
    auto& window = make();
    window.checkLocalNetwork();
    // A browser that fails for another reason is left to the timer.
    state(ServiceBrowser::State::failed);
    // 29.9 s and then 0.1 s pin the deadline from both sides: still checking just before it, given
    // up on reaching it.
    scheduler->advance(29.9);
    EXPECT_EQ(window.model().localNetwork(), LocalNetwork::checking);
    scheduler->advance(0.1);
    EXPECT_EQ(window.model().localNetwork(), LocalNetwork::notYet);
    EXPECT_EQ(log.count("host-app: Local Network check found no Orvanta advert in 30 s — offering "
                        "Allow… again"),
              1u);
    // Giving up is stored as false, the same value a refusal stores; the model tells the two apart
    // as notYet and denied.
    EXPECT_EQ(settings->boolean("localNetworkAllowed"), false);
    EXPECT_FALSE(*alive);

    // A new check is not ended by an older one's timer.
    scheduler->advance(10);
    window.checkLocalNetwork();
    // The new check is 25 s old and has 5 s of its own 30 left, so it must still be running.
    scheduler->advance(25);
    EXPECT_EQ(window.model().localNetwork(), LocalNetwork::checking);
}

TEST_F(SetupWindowTest, ARefusedNetworkOffersNoButtonAndIsCheckedAgainWhenTheWindowIsKey) {
    auto& window = make();
    window.update(finished());
    window.show();
    window.checkLocalNetwork();
    // Unlike a failure, a refusal settles the check at once, with no time passing on the
    // scheduler.
    state(ServiceBrowser::State::refused);
    EXPECT_EQ(window.model().localNetwork(), LocalNetwork::denied);
    EXPECT_EQ(settings->boolean("localNetworkAllowed"), false);
    // Nothing here opens a page for it: the row says what to do, and has no button.
    EXPECT_EQ(buttonNamed(*window.window(), "stepButton"), nullptr);
    EXPECT_TRUE(workspace->opened.empty());

    // Calls the hook directly, in place of a real change of focus. From denied it starts a second
    // browser, so the count of types goes from 1 to 2.
    window.window()->onBecameKey();
    EXPECT_EQ(types.size(), 2u);
    EXPECT_EQ(window.model().localNetwork(), LocalNetwork::checking);
    // Becoming key again while allowed checks nothing.
    results(1);
    // The state is now allowed, so the count stays at 2.
    window.window()->onBecameKey();
    EXPECT_EQ(types.size(), 2u);
}

// For each permission the first allow() makes the system request and stores an asked flag, and the
// second opens the settings page instead. Screen recording leads to the privacy page and
// accessibility to its own.
TEST_F(SetupWindowTest, APermissionIsAskedOfTheSystemOnceThenItsSettingsOpen) {
    auto& window = make();
    window.allow(HostPermission::screenRecording);
    window.allow(HostPermission::screenRecording);
    window.allow(HostPermission::accessibility);
    window.allow(HostPermission::accessibility);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"screen recording request", "accessibility prompt"}));
    EXPECT_EQ(workspace->opened,
              (std::vector<SettingsPage>{SettingsPage::privacy, SettingsPage::accessibility}));
    EXPECT_EQ(settings->boolean("asked-screenRecording"), true);
    EXPECT_EQ(settings->boolean("asked-accessibility"), true);

    // The next run remembers.
    setup.reset();
    // The new window shares only the stored settings with the old one, so both asked permissions
    // must have been read back from there.
    EXPECT_EQ(make().model().asked().size(), 2u);
}

TEST_F(SetupWindowTest, ShowingTheCodeClosesWithoutPuttingSetupOffAndLaterPutsItOff) {
    auto& window = make();
    int shows = 0;
    window.onShow = [&] { ++shows; };
    window.showIfNeeded();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(shows, 1);

    // Showing the code closes the window as well, but isn't taken as putting setup off, so a later
    // showIfNeeded() isn't held back by it.
    window.model().actions.showCode();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(calls, std::vector<std::string>{"show code"});
    EXPECT_FALSE(settings->boolean("setupPostponed"));

    window.show();
    // Escape stands for Later: it closes the window and stores the postponement, which the
    // showIfNeeded() that follows obeys.
    QTest::keyClick(window.window(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(settings->boolean("setupPostponed"), true);
    window.showIfNeeded();
    EXPECT_FALSE(window.isVisible());
    // The menu's command still opens it.
    window.show();
    EXPECT_TRUE(window.isVisible());
    // One from the first showIfNeeded() and two from show(); the showIfNeeded() that stayed shut
    // reports nothing.
    EXPECT_EQ(shows, 3);
}

TEST_F(SetupWindowTest, ACompleteSetupNeitherShowsNorIsPutOff) {
    // The stored answer takes the place of a Local Network check, so finished() completes the
    // setup without a browser.
    settings->setBoolean("localNetworkAllowed", true);
    auto& window = make();
    window.update(finished());
    ASSERT_TRUE(window.model().complete());
    window.showIfNeeded();
    EXPECT_FALSE(window.isVisible());
    window.show();
    // Return closes a complete setup, and with nothing left to do the closing isn't stored as a
    // postponement.
    QTest::keyClick(window.window(), Qt::Key_Return);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(settings->boolean("setupPostponed"));
}

TEST_F(SetupWindowTest, CompletenessFlipsBothWaysAndEachFlipIsReported) {
    settings->setBoolean("localNetworkAllowed", true);
    auto& window = make();
    agent = LaunchAgentStatus::notEnabled;
    window.update(finished());
    EXPECT_FALSE(window.model().complete());
    // The setup was incomplete before this update and still is, so there is no flip to report.
    EXPECT_EQ(changes, 0);
    // Start at Login is read of the system at each update.
    agent = LaunchAgentStatus::enabled;
    window.update(finished());
    EXPECT_TRUE(window.model().complete());
    EXPECT_EQ(changes, 1);
    window.update(finished());
    // The same facts again leave completeness as it was; only a change of it counts, so the total
    // stays at 1.
    EXPECT_EQ(changes, 1);

    // The last device removed.
    auto status = finished();
    status.pairedDevices = 0;
    window.update(status);
    EXPECT_FALSE(window.model().complete());
    EXPECT_EQ(window.model().current(), Step::firstDevice);
    EXPECT_EQ(changes, 2);

    // A Mac that won't come back by itself waits for the owner's decision.
    status = finished();
    status.restart = RestartReadiness::fileVaultBlocksAutoLogin;
    window.update(status);
    EXPECT_EQ(window.model().current(), Step::restart);
    EXPECT_TRUE(window.model().fileVaultOn());
    window.skipRestart();
    // The decision completes the step although the restart itself is still not ready, so the two
    // must be kept as separate facts.
    EXPECT_TRUE(window.model().complete());
    EXPECT_FALSE(window.model().restartReady());
    EXPECT_EQ(settings->boolean("restartDecided"), true);
}

TEST_F(SetupWindowTest, OnADataFolderOfItsOwnStartAtLoginOffersNothingAndSaysWhy) {
    settings->setBoolean("localNetworkAllowed", true);
    agent = LaunchAgentStatus::notEnabled;
    auto& window = make(true, false);
    window.update(finished());
    window.show();
    ASSERT_EQ(window.model().current(), Step::startAtLogin);
    EXPECT_EQ(buttonNamed(*window.window(), "stepButton"), nullptr);
    EXPECT_TRUE(visibleTexts(*window.window(), "status")
                    .contains("Not for a copy on a data folder of its own (--data-folder): start "
                              "the usual one to turn it on"));
    // With no button on the current step Return has nothing to press, so the login action must not
    // be recorded.
    QTest::keyClick(window.window(), Qt::Key_Return);
    EXPECT_TRUE(calls.empty());
    test::saveShot(*window.window(), QStringLiteral("setup-own-data-folder"));
}

TEST_F(SetupWindowTest, WithoutAFileManagerTheInstallStepHasNoButton) {
    workspace->fileManager = false;
    auto& window = make(false);
    window.update(finished());
    window.show();
    EXPECT_EQ(window.model().current(), Step::applications);
    EXPECT_EQ(buttonNamed(*window.window(), "stepButton"), nullptr);
    // Return must not get round the missing button and ask the workspace to reveal something
    // anyway.
    QTest::keyClick(window.window(), Qt::Key_Return);
    EXPECT_TRUE(workspace->revealed.empty());
}

TEST_F(SetupWindowTest, OutsideTheInstallFoldersShowInFileManagerRevealsTheProgram) {
    auto& window = make(false);
    window.update(finished());
    window.show();
    EXPECT_EQ(window.model().current(), Step::applications);
    auto* reveal = buttonNamed(*window.window(), "stepButton");
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->text(), "Show in File Manager");
    QTest::keyClick(window.window(), Qt::Key_Return);
    // The program's own path is revealed, while the failure text further down names the folder
    // holding it: /usr/bin for /usr/bin/orvanta-host.
    EXPECT_EQ(workspace->revealed, std::vector<std::string>{"/usr/bin/orvanta-host"});
    test::saveShot(*window.window(), QStringLiteral("setup-applications"));

    // Nothing showed the folder: the step says so, and where it is; a later success clears it.
    workspace->folderShows = false;
    // The fake answers false during this key press, so the message can be read straight away.
    QTest::keyClick(window.window(), Qt::Key_Return);
    EXPECT_TRUE(visibleTexts(*window.window(), "status")
                    .front()
                    .startsWith("Nothing here opened its folder, /usr/bin."));
    test::saveShot(*window.window(), QStringLiteral("setup-nothing-opened"));
    workspace->folderShows = true;
    QTest::keyClick(window.window(), Qt::Key_Return);
    EXPECT_FALSE(window.model().nothingOpened());
    window.close();
    // Closing with the install step still open counts as putting setup off, just as Escape does.
    EXPECT_EQ(settings->boolean("setupPostponed"), true);
}

// A copy run from its build folder: what opens is the source folder, where scripts/install runs.
TEST_F(SetupWindowTest, AWorkTreeCopyShowsItsSourceFolder) {
    auto& window = make(false, true, "/home/ada/orvanta");
    window.update(finished());
    window.show();
    QTest::keyClick(window.window(), Qt::Key_Return);
    // The path revealed is the given folder with /scripts added, and the failure text names the
    // given folder. As with an ordinary copy, the text names the parent of what was revealed.
    EXPECT_EQ(workspace->revealed, std::vector<std::string>{"/home/ada/orvanta/scripts"});
    workspace->folderShows = false;
    QTest::keyClick(window.window(), Qt::Key_Return);
    EXPECT_TRUE(visibleTexts(*window.window(), "status")
                    .front()
                    .startsWith("Nothing here opened its folder, /home/ada/orvanta."));
}

// The view alone, over a model the test sets.
class SetupViewTest : public ::testing::Test {
protected:
    SetupViewTest() {
        test::guiApp();
        auto& a = model.actions;
        a.allowScreenRecording = [this] { pressed.push_back("allowScreenRecording"); };
        a.allowLocalNetwork = [this] { pressed.push_back("allowLocalNetwork"); };
        a.turnOnLogin = [this] { pressed.push_back("turnOnLogin"); };
        // Changes the model as well as recording the press, so the test also sees the rebuild that
        // a decision sets off.
        a.skipRestart = [this] {
            pressed.push_back("skipRestart");
            model.setRestartDecided(true);
        };
        a.close = [this] { pressed.push_back("close"); };
        // There is no view until show(), and tests set the model up before that, so the callback
        // has to allow for null.
        model.onChange = [this] {
            if (view)
                view->rebuild();
        };
    }

    // Makes a fresh view over the model as it stands; later model changes reach it through
    // onChange. A second call would destroy the view returned by the first.
    SetupView& show() {
        SetupView::Context context;
        context.bundlePath = "/usr/bin/orvanta-host";
        context.openSettings = [this](SettingsPage page) { opened.push_back(page); };
        context.readyMessage = [] { return std::string("Studio is ready."); };
        view = std::make_unique<SetupView>(model, context);
        view->show();
        return *view;
    }

    MemorySettings settings;
    // Declared after the settings it is built on and before the view built on it, so the view is
    // destroyed first.
    SetupModel model{settings, true};
    std::unique_ptr<SetupView> view;
    std::vector<std::string> pressed;
    std::vector<SettingsPage> opened;
};

TEST_F(SetupViewTest, ReturnPressesTheCurrentStepAndEscapeIsLater) {
    auto& shown = show();
    EXPECT_EQ(shown.windowTitle(), "Welcome to Orvanta Host");
    const auto rows = rowsOf(shown);
    // The rows follow the order of the steps, which is what lets the tests pick them by index: 0
    // is the install step and 5 the restart step.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0]->accessibleName(), "Install Orvanta Host, Installed");
    EXPECT_EQ(rows[1]->accessibleName(),
              "Screen Recording, Lets your devices see this computer's screen");
    EXPECT_EQ(rows[2]->accessibleName(), "Accessibility, Not yet");
    // Only the current step has a button.
    EXPECT_EQ(shown.findChildren<QPushButton*>(QStringLiteral("stepButton")).size(), 1);
    test::saveShot(shown, QStringLiteral("setup-first-step"));

    // The action only records the press and leaves the model alone, so Escape meets the same step
    // still unfinished.
    QTest::keyClick(&shown, Qt::Key_Return);
    QTest::keyClick(&shown, Qt::Key_Escape);
    EXPECT_EQ(pressed, (std::vector<std::string>{"allowScreenRecording", "close"}));
    EXPECT_TRUE(visibleTexts(shown, "ready").isEmpty());
}

TEST_F(SetupViewTest, WhileTheCheckRunsItsButtonWaits) {
    model.setScreenRecording(true);
    model.setAccessibility(true);
    model.setLocalNetwork(LocalNetwork::checking);
    auto& shown = show();
    // Asking for a progress bar by this name picks the running step's icon out from those of other
    // widget types.
    auto* busy = shown.findChild<QProgressBar*>(QStringLiteral("icon"));
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->property("symbol").toString(), "progress");
    EXPECT_TRUE(visibleTexts(shown, "status").contains("Checking…"));
    auto* allow = buttonNamed(shown, "stepButton");
    ASSERT_NE(allow, nullptr);
    EXPECT_EQ(allow->text(), "Allow…");
    EXPECT_FALSE(allow->isEnabled());
    test::saveShot(shown, QStringLiteral("setup-checking"));
    // The button is there but disabled, so Return must not start a second check.
    QTest::keyClick(&shown, Qt::Key_Return);
    EXPECT_TRUE(pressed.empty());
}

TEST_F(SetupViewTest, TheRestartChoicesRecordADecisionOrOpenTheLoginSettings) {
    model.setScreenRecording(true);
    model.setAccessibility(true);
    model.setLocalNetwork(LocalNetwork::allowed);
    model.setLoginEnabled(true);
    model.setFileVaultOn(true);
    // Only the login settings can be opened here, which is why the sheet has a button for that
    // part and written steps for the disk.
    model.opensSettings = [](SettingsPage page) { return page == SettingsPage::users; };
    auto& shown = show();
    ASSERT_EQ(model.current(), Step::restart);
    buttonNamed(shown, "stepButton")->click();
    auto* sheet = shown.restartChoices();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(visibleTexts(*sheet, "heading")
                    .contains("Or unlock the disk by itself and turn automatic login on"));
    // The disk's part has no settings program anywhere: written out, beside the button.
    EXPECT_EQ(visibleTexts(*sheet, "steps").size(), 1);
    test::saveShot(*sheet, QStringLiteral("setup-restart-choices"));
    buttonNamed(*sheet, "openSettings")->click();
    EXPECT_EQ(opened, std::vector<SettingsPage>{SettingsPage::users});
    // Opening the settings is no decision yet, so the sheet stays up for the owner to choose.
    EXPECT_TRUE(sheet->isVisible());

    // This runs skipRestart, which marks the step decided in the model, and the model's onChange
    // then rebuilds the view.
    buttonNamed(*sheet, "notNow")->click();
    EXPECT_EQ(pressed, std::vector<std::string>{"skipRestart"});
    // Passes whether the sheet is gone or merely hidden, as long as it is off the screen.
    EXPECT_FALSE(shown.restartChoices() && shown.restartChoices()->isVisible());
    // Looked up again, because the rebuild has replaced the rows that were there before.
    const auto restart = rowsOf(shown).at(5);
    EXPECT_EQ(restart->accessibleName(),
              "Reachable After a Restart, After this computer restarts, someone logs in at it");
}

TEST_F(SetupViewTest, WithoutLoginSettingsTheRestartChoicesWriteOutTheStepsAndOfferNoButton) {
    model.setScreenRecording(true);
    model.setAccessibility(true);
    model.setLocalNetwork(LocalNetwork::allowed);
    model.setLoginEnabled(true);
    // opensSettings is left unset in this test, so the sheet has no settings page to offer and
    // must fall back on written steps.
    auto& shown = show();
    buttonNamed(shown, "stepButton")->click();
    auto* sheet = shown.restartChoices();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(buttonNamed(*sheet, "openSettings"), nullptr);
    EXPECT_EQ(visibleTexts(*sheet, "steps"),
              QStringList{QString::fromStdString(RestartTexts::autoLoginSteps(false, false))});
}

TEST_F(SetupViewTest, WhatThisDesktopCannotDoIsSaidRatherThanPromised) {
    model.setScreenRecording(true);
    model.setAccessibility(true);
    model.setLocalNetwork(LocalNetwork::allowed);
    model.setLoginEnabled(true);
    model.setUnlockOffered(false);
    auto& shown = show();
    EXPECT_TRUE(visibleTexts(shown, "nothingLocks").isEmpty());
    buttonNamed(shown, "stepButton")->click();
    ASSERT_NE(shown.restartChoices(), nullptr);
    // The labels are joined into one string, so the checks don't depend on which label holds a
    // phrase.
    const auto locking = visibleTexts(*shown.restartChoices(), "text").join(' ');
    EXPECT_TRUE(locking.contains("locks its screen at once")) << locking.toStdString();
    EXPECT_FALSE(locking.contains("unlocks")) << locking.toStdString();
    shown.restartChoices()->close();
    // The test doesn't return to the event loop here, so anything left to deleteLater would
    // linger. Flushing it now keeps the closed sheet from being mistaken for the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Nothing can lock: the window says so under the steps, and the choices promise no lock.
    model.setCanLock(false);
    EXPECT_EQ(visibleTexts(shown, "nothingLocks"), QStringList{SetupTexts::nothingLocks});
    test::saveShot(shown, QStringLiteral("setup-nothing-locks"));
    buttonNamed(shown, "stepButton")->click();
    const auto unlocked = visibleTexts(*shown.restartChoices(), "text").join(' ');
    EXPECT_TRUE(unlocked.contains("nothing here can lock its screen")) << unlocked.toStdString();
}

TEST_F(SetupViewTest, ACompleteSetupSaysTheMacIsReadyAndReturnIsDone) {
    model.setScreenRecording(true);
    model.setAccessibility(true);
    model.setLocalNetwork(LocalNetwork::allowed);
    model.setLoginEnabled(true);
    model.setRestartReady(true);
    model.setPairedDevices(2);
    auto& shown = show();
    // The message comes from the readyMessage callback, and the view puts the check mark in front.
    EXPECT_EQ(visibleTexts(shown, "ready"), QStringList{"✔ Studio is ready."});
    EXPECT_NE(buttonNamed(shown, "done"), nullptr);
    EXPECT_EQ(buttonNamed(shown, "later"), nullptr);
    test::saveShot(shown, QStringLiteral("setup-complete"));
    QTest::keyClick(&shown, Qt::Key_Escape);
    QTest::keyClick(&shown, Qt::Key_Return);
    // Two keys but a single close: with no Later button Escape has nothing to press, and Return
    // presses Done.
    EXPECT_EQ(pressed, std::vector<std::string>{"close"});
}

} // namespace
} // namespace orvanta
