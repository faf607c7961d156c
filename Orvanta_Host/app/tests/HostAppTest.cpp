#include "Orvanta_Host/app/HostApp.h"

#include "OrvantaHostCore/testing/ServerFixture.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/RunningCopies.h"
#include "Orvanta_Host/launch/tests/LaunchFakes.h"
#include "Orvanta_Host/setup/SetupWindow.h"
#include "Orvanta_Host/testing/GuiTestApp.h"
#include "Orvanta_Host/windows/AddDeviceView.h"
#include "Orvanta_Host/windows/AddDeviceWindow.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

std::string joined(const Log::Capture& log) {
    std::string all;
    for (const auto& line : log.lines())
        all += line + "\n";
    return all;
}

class HostAppTest : public test::ServerFixture {
protected:
    HostAppTest() {
        test::guiApp();
        fake.environment.confirmOwner = [](std::function<void(bool)> answer) { answer(true); };
        server = HostSignalingServer::make(fake.environment, webrtc);
    }
    ~HostAppTest() override {
        // The windows and the item go before the application's objects they use.
        app.reset();
    }

    std::shared_ptr<HostApp> make(bool shows) {
        HostApp::Parts parts;
        parts.server = server;
        parts.clock = fake.environment.clock;
        parts.scheduler = fake.environment.scheduler;
        parts.settings = fake.environment.settings;
        parts.copies = std::make_shared<RunningCopies>(
            RunningCopies::Parts{CopyRecord{1, 1, "/work/build/orvanta-host", "/data"},
                                 "/home/owner", copies, std::make_shared<test::FakeProcesses>(),
                                 fake.environment.scheduler, fake.environment.clock});
        parts.build = BuildInfo{{"CFBundleVersion", "0.1"}};
        parts.shows = shows;
        parts.missingPermissions = [this] { return missing; };
        parts.restartReadiness = [](bool) { return RestartReadiness::ready; };
        parts.fileVaultIsOn = [] { return false; };
        parts.shutDown = [this](double limit) -> QCoro::Task<void> {
            shutdowns.push_back(limit);
            co_await fake.environment.scheduler->sleep(1);
        };
        parts.exit = [this](int status) { exits.push_back(status); };
        app = std::make_shared<HostApp>(std::move(parts));
        return app;
    }

    test::TestDevice a{"iPad"};
    std::shared_ptr<test::FakeCopies> copies = std::make_shared<test::FakeCopies>();
    std::set<HostPermission> missing;
    std::vector<double> shutdowns;
    std::vector<int> exits;
    std::shared_ptr<HostApp> app;
};

TEST_F(HostAppTest, WithNothingToShowEachNewStatusLineGoesToTheLog) {
    Log::Capture log;
    make(false)->launch();
    pair({&a});
    run();
    EXPECT_EQ(app->statusItem(), nullptr);
    EXPECT_TRUE(log.contains("host-app: automatic updates off — not the packaged Host: a test "
                             "build never replaces itself"));
    listener().becomeReady(4000);
    run();
    EXPECT_EQ(log.count("host-app: status: Waiting for a device"), 1u) << joined(log);
    // The same line again is not news.
    app->refreshDevices();
    app->refreshPermissions();
    EXPECT_EQ(log.count("host-app: status: Waiting for a device"), 1u);
}

TEST_F(HostAppTest, TheLiveTimeIsSetOnConnectingAndClearedAfter) {
    make(false);
    app->connectionChanged(HostStatus::Connection::waiting());
    EXPECT_FALSE(app->status().liveSince);
    app->connectionChanged(HostStatus::Connection::connected("iPad"));
    const auto since = app->status().liveSince;
    ASSERT_TRUE(since);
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
    app->refreshPermissions();
    EXPECT_EQ(app->status().missing, missing);
    missing.clear();
    run(HostApp::permissionInterval);
    EXPECT_TRUE(app->status().missing.empty());
    // Nothing missing: no timer is left, so a permission taken away shows only when asked again.
    missing = {HostPermission::screenRecording};
    run(10 * HostApp::permissionInterval);
    EXPECT_TRUE(app->status().missing.empty());
}

TEST_F(HostAppTest, AQuitAndASignalShutTheEngineDownOnce) {
    make(false)->launch();
    app->requestQuit();
    app->terminationSignalled();
    app->requestQuit();
    EXPECT_TRUE(app->quitting());
    EXPECT_TRUE(exits.empty());
    run(1);
    EXPECT_EQ(shutdowns, std::vector<double>{HostApp::quitLimit});
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(HostAppTest, ASignalWaitsLessForTheEngine) {
    make(false)->launch();
    app->terminationSignalled();
    app->requestQuit();
    run(1);
    EXPECT_EQ(shutdowns, std::vector<double>{HostApp::terminationLimit});
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(HostAppTest, TheXServerGoingAwayShutsTheEngineDownAndEndsTheRunWithStatusOne) {
    Log::Capture log;
    make(false)->launch();
    app->displayServerLost();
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
    app->confirmQuit = [&](const std::string& text) {
        asked.push_back(text);
        return answer;
    };
    const MenuRow quit{.title = "Quit Orvanta Host", .action = MenuRow::Action::quit};
    app->perform(quit);
    EXPECT_FALSE(app->quitting());
    answer = true;
    app->perform(quit);
    EXPECT_TRUE(app->quitting());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "Your devices can't reach this Mac until you open Orvanta Host again from "
                        "Applications.");
}

TEST_F(HostAppTest, TheStatusItemShowsTheRowsAndRunsTheirActions) {
    make(true)->launch();
    pair({&a});
    listener().becomeReady(4000);
    run();
    ASSERT_NE(app->statusItem(), nullptr);
    EXPECT_EQ(app->statusItem()->toolTip(), "Orvanta Host, Waiting for a device");
    QStringList titles;
    for (auto* action : app->menu()->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles.join('|'), "Waiting for a device|-|Finish Setting Up…|Add a Device…|"
                                "Devices with Access…|-|"
                                "Session History…|Cover Message…|-|About Orvanta Host|"
                                "What's New…|Quit Orvanta Host");
    EXPECT_FALSE(app->menu()->actions().front()->isEnabled());

    // A name with an ampersand keeps it, rather than marking a shortcut.
    app->connectionChanged(HostStatus::Connection::connected("Tom & Ann's iPad"));
    const auto actions = app->menu()->actions();
    EXPECT_TRUE(actions[0]->text().startsWith("Being viewed from Tom && Ann's iPad"));
    EXPECT_EQ(actions[1]->text(), "End Session");

    app->confirmQuit = [](const std::string&) { return true; };
    app->menu()->actions().back()->trigger();
    EXPECT_TRUE(app->quitting());
    EXPECT_EQ(app->menu()->actions().back()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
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
    run(HostApp::permissionInterval);
    EXPECT_EQ(app->status().missing, missing);
    EXPECT_FALSE(setup.model().accessibility());
    missing.clear();

    setup.close();
    EXPECT_EQ(fake.environment.settings->boolean("setupPostponed"), true);
    QAction* finish = nullptr;
    for (auto* action : app->menu()->actions())
        if (action->text() == "Finish Setting Up…")
            finish = action;
    ASSERT_NE(finish, nullptr);
    finish->trigger();
    EXPECT_TRUE(setup.isVisible());

    // Its last step shows a code as setup's last step.
    setup.model().actions.showCode();
    run();
    EXPECT_FALSE(setup.isVisible());
    ASSERT_NE(app->addDeviceWindow().window(), nullptr);
    EXPECT_TRUE(app->addDeviceWindow().model().finishingSetup());
    EXPECT_TRUE(app->addDeviceWindow().window()->isVisible());
}

} // namespace
} // namespace orvanta
