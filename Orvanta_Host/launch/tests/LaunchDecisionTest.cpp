#include "Orvanta_Host/launch/LaunchDecision.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/LaunchAgent.h"
#include "Orvanta_Host/launch/RunningCopies.h"
#include "Orvanta_Host/launch/tests/LaunchFakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

const std::string data = "/home/ada/.local/share/Orvanta Host";
const std::string installedHost = "/usr/bin/orvanta-host";
const std::string build = "/home/ada/src/build/orvanta-host";
const std::string startUnit = "systemctl --user start com.velmora.orvanta.host.service";
const std::string enableCommand = "systemctl --user enable com.velmora.orvanta.host.service";
const std::string isEnabledUnit = "systemctl --user is-enabled com.velmora.orvanta.host.service";
const std::string anotherRuns = "host-app: another Orvanta Host is running — exiting";
const std::string handedOver = "host-app: handed over to the systemd-supervised copy";

CopyRecord copyAt(pid_t pid, const std::string& executable, const std::string& folder = data) {
    return {pid, 7000 + static_cast<std::uint64_t>(pid), executable, folder};
}

class LaunchDecisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = fs::temp_directory_path() /
                 ("orvanta-launch-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(config);
    }
    void TearDown() override { fs::remove_all(config); }

    // This copy, and with `agent` the launch agent a copy on the usual data folder has.
    void make(const std::string& executable = installedHost, bool agent = true,
              std::optional<std::string> serviceName = std::nullopt) {
        const auto self = copyAt(100, executable);
        fakes->running.push_back(self);
        copies.emplace(RunningCopies::Parts{self, "/home/ada", fakes, processes, scheduler,
                                            scheduler->clock()});
        settings->values["loginItemBundlePath"] = executable;
        if (agent)
            launchAgent.emplace(LaunchAgent::Parts{executable, "/home/ada", config,
                                                   std::move(serviceName), runner, settings,
                                                   scheduler, scheduler->clock()});
    }
    void agentEnabled() {
        runner->answers["systemctl --user is-system-running"] = {0, "running\n", ""};
        runner->answers[isEnabledUnit] = {0, "enabled\n", ""};
    }
    // The service manager starts a copy half a second after being asked.
    void startingACopy() {
        runner->onRun = [this](const std::string& command) {
            if (command == startUnit)
                scheduler->after(0.5, [this] { fakes->running.push_back(copyAt(300, installedHost)); });
        };
    }

    struct Outcome {
        std::optional<std::string> exitLine;
        double at = -1;
    };
    Outcome decide() {
        Outcome outcome;
        bool answered = false;
        auto task = decideLaunch(launchAgent ? &*launchAgent : nullptr, *copies)
                        .then([&](std::optional<std::string> line) {
                            outcome.exitLine = std::move(line);
                            outcome.at = scheduler->now();
                            answered = true;
                        });
        scheduler->advance(120);
        EXPECT_TRUE(answered);
        return outcome;
    }

    fs::path config;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<test::FakeCopies> fakes = std::make_shared<test::FakeCopies>();
    std::shared_ptr<test::FakeProcesses> processes = std::make_shared<test::FakeProcesses>();
    std::shared_ptr<test::FakeRunner> runner = std::make_shared<test::FakeRunner>();
    std::shared_ptr<test::MemoryAgentSettings> settings =
        std::make_shared<test::MemoryAgentSettings>();
    std::optional<RunningCopies> copies;
    std::optional<LaunchAgent> launchAgent;
    Log::Capture log;
};

TEST_F(LaunchDecisionTest, ASecondCopyOnTheSameDataFolderExitsAfterThreeSeconds) {
    struct Case {
        std::string otherFolder;
        bool agent;
        std::optional<std::string> exitLine;
        double answeredBy;
    };
    const Case cases[] = {
        {data, true, anotherRuns, 3.2},
        {data, false, anotherRuns, 3.2},
        {"/tmp/orvanta-try", true, std::nullopt, 0},
        {"/tmp/orvanta-try", false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        scheduler = std::make_shared<ManualScheduler>();
        fakes = std::make_shared<test::FakeCopies>();
        runner = std::make_shared<test::FakeRunner>();
        launchAgent.reset();
        make(installedHost, c.agent);
        fakes->running.push_back(copyAt(200, installedHost, c.otherFolder));

        const auto outcome = decide();
        EXPECT_EQ(outcome.exitLine, c.exitLine) << c.otherFolder << " " << c.agent;
        EXPECT_NEAR(outcome.at, c.answeredBy, 0.21) << c.otherFolder << " " << c.agent;
        // A copy on a data folder of its own never asks the service manager anything.
        EXPECT_TRUE(c.agent || runner->commands.empty());
    }
}

TEST_F(LaunchDecisionTest, AHandStartedCopyHandsOverToTheOneTheAgentStarts) {
    struct Case {
        std::string name;
        bool enabled;
        std::optional<std::string> serviceName;
        bool copyStarts;
        std::optional<std::string> exitLine;
        bool kickstarted;
    };
    const std::string label = "com.velmora.orvanta.host";
    const Case cases[] = {
        {"hand-started", true, std::nullopt, true, handedOver, true},
        {"nothing starts", true, std::nullopt, false, std::nullopt, true},
        {"supervised", true, label, true, std::nullopt, false},
        {"another service", true, "org.example.other", true, handedOver, true},
        {"not enabled", false, std::nullopt, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        scheduler = std::make_shared<ManualScheduler>();
        fakes = std::make_shared<test::FakeCopies>();
        runner = std::make_shared<test::FakeRunner>();
        log.clear();
        if (c.enabled)
            agentEnabled();
        if (c.copyStarts)
            startingACopy();
        make(installedHost, true, c.serviceName);

        const auto outcome = decide();
        EXPECT_EQ(outcome.exitLine, c.exitLine) << c.name;
        EXPECT_EQ(runner->ran(startUnit), c.kickstarted) << c.name;
        EXPECT_TRUE(!c.exitLine || outcome.at < LaunchAgent::startWait) << c.name;
        EXPECT_EQ(log.contains("host-app: systemd didn't start the supervised copy within 3 s — "
                               "running here instead"),
                  c.kickstarted && !c.copyStarts)
            << c.name;
    }
}

TEST_F(LaunchDecisionTest, AMovedCopyPointsTheAgentAtItselfAndHandsOver) {
    agentEnabled();
    startingACopy();
    make(installedHost);
    settings->values["loginItemBundlePath"] = "/opt/old/orvanta-host";

    EXPECT_EQ(decide().exitLine, handedOver + " at the new location");
    EXPECT_TRUE(runner->ran(enableCommand));
    EXPECT_EQ(settings->values.at("loginItemBundlePath"), installedHost);
}

TEST_F(LaunchDecisionTest, AfterStoppingSupersededCopiesTheAgentsCopyTakesOver) {
    agentEnabled();
    startingACopy();
    make(installedHost);
    fakes->running.push_back(copyAt(200, build));
    fakes->onNotify = [&](const CopyRecord& copy) { fakes->quit(copy.pid); };

    EXPECT_EQ(decide().exitLine, handedOver);
    EXPECT_EQ(fakes->told, std::vector<pid_t>{200});
    EXPECT_TRUE(processes->calls.empty());
}

TEST_F(LaunchDecisionTest, StartAtLoginRegistersTheUnitAndLetsTheSupervisedCopyTakeOver) {
    runner->answers["systemctl --user is-system-running"] = {0, "running\n", ""};
    runner->onRun = [&](const std::string& command) {
        if (command == enableCommand)
            runner->answers[isEnabledUnit] = {0, "enabled\n", ""};
    };
    make("/opt/Orvanta Host/bin/orvanta-host");
    settings->values.clear();

    EXPECT_TRUE(setStartAtLogin(*launchAgent, true));
    std::ifstream unit(launchAgent->unitFile());
    std::stringstream text;
    text << unit.rdbuf();
    EXPECT_NE(text.str().find("\nExecStart=\"/opt/Orvanta Host/bin/orvanta-host\"\n"),
              std::string::npos);
    EXPECT_TRUE(runner->ran(enableCommand));
    EXPECT_TRUE(runner->ran(startUnit));
    EXPECT_EQ(settings->values.at("loginItemBundlePath"), "/opt/Orvanta Host/bin/orvanta-host");
}

TEST_F(LaunchDecisionTest, StartAtLoginWithoutAUserManagerWritesTheAutostartEntryAndStays) {
    make("/opt/Orvanta Host/bin/orvanta-host");
    settings->values.clear();

    EXPECT_FALSE(setStartAtLogin(*launchAgent, true));
    EXPECT_TRUE(fs::exists(launchAgent->autostartFile()));
    EXPECT_FALSE(fs::exists(launchAgent->unitFile()));
    EXPECT_FALSE(runner->ran(enableCommand));
    EXPECT_FALSE(runner->ran(startUnit));
    EXPECT_EQ(settings->values.at("loginItemBundlePath"), "/opt/Orvanta Host/bin/orvanta-host");
}

TEST_F(LaunchDecisionTest, AFailedStartAtLoginIsOneLineAndTheCopyStays) {
    runner->answers["systemctl --user is-system-running"] = {0, "running\n", ""};
    runner->answers[enableCommand] = {1, "", ""};
    make(installedHost);

    EXPECT_FALSE(setStartAtLogin(*launchAgent, true));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"host-app: register of launch agent "
                                                    "com.velmora.orvanta.host.service failed: " +
                                                    enableCommand + " exited 1"});
    EXPECT_FALSE(runner->ran(startUnit));
}

} // namespace
} // namespace orvanta
