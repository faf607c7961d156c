/*
 * Checks what a starting copy decides when others already run: exit with one log line, or go on
 * and put Start at Login in order. A test sets the scene with make, edits the fakes behind it,
 * then calls decide, which runs decideLaunch and lets virtual time pass until the answer is in.
 * Copies, processes, commands and settings are fakes shared by pointer with the code under test,
 * so an edit between two calls of decide is seen by the second. The login entry and the units are
 * real files, kept in a temporary folder of the test's own.
 */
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
// The line for a copy that got no answer to its request to show itself; with an answer the wording
// differs.
const std::string anotherRuns = "host-app: another Orvanta Host is running — exiting";

CopyRecord copyAt(pid_t pid, const std::string& executable, const std::string& folder = data) {
    // The start time follows the pid, so pid 200 gets 7200 and records for two different pids
    // never match.
    return {pid, 7000 + static_cast<std::uint64_t>(pid), executable, folder};
}

class LaunchDecisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name keep tests that run at the same time out of each other's
        // files. The removal below clears what an earlier process with the same pid left.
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
        // This copy is in the list too, so the code has to tell itself from the others.
        fakes->running.push_back(self);
        // The pointers are taken as they are now: a test that swaps the fakes or the scheduler has
        // to do so before it calls make.
        copies.emplace(RunningCopies::Parts{self, "/home/ada", fakes, processes, scheduler,
                                            scheduler->clock()});
        // The recorded path equals the running executable, so nothing looks moved unless a test
        // overwrites it afterwards.
        settings->values["loginItemBundlePath"] = executable;
        if (agent)
            launchAgent.emplace(LaunchAgent::Parts{executable, "/home/ada", config,
                                                   std::move(serviceName), runner, settings});
    }
    std::string entryText() const {
        std::ifstream entry(launchAgent->autostartFile());
        std::stringstream text;
        text << entry.rdbuf();
        return text.str();
    }

    struct Outcome {
        std::optional<std::string> exitLine;
        // Lies outside the 0.21 s of slack around 0, so a decision that never came can't pass for
        // an immediate one.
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
        // The continuation writes to locals by reference, so the answer has to come before this
        // method returns. 120 virtual seconds go far beyond the 3.2 of the slowest case.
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

// Started again while a copy serves, as a desktop app is to be seen, the copy asks the one that
// serves to show itself and exits as soon as it answers, else once it has waited for it to go.
TEST_F(LaunchDecisionTest, ASecondCopyOnTheSameDataFolderAsksItToShowItselfAndExits) {
    struct Case {
        std::string otherFolder;
        bool agent;
        // No value is a copy that never answers, true one that shows itself, false one with no
        // window to show.
        std::optional<bool> answer;
        std::optional<std::string> exitLine;
        // Virtual seconds, checked with 0.21 of slack: 3.2 accepts 2.99 to 3.41, so the wait has
        // to last about three seconds but not much longer.
        double answeredBy;
    };
    const Case cases[] = {
        {data, true, std::nullopt, anotherRuns, 3.2},
        {data, false, true, "host-app: another Orvanta Host is running and shows itself — exiting",
         0},
        {data, true, false,
         "host-app: another Orvanta Host is running, with no window to show — exiting", 0},
        {"/tmp/orvanta-try", true, true, std::nullopt, 0},
        {"/tmp/orvanta-try", false, true, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // Times are compared with a clock that starts at zero, and asked and commands would pile
        // up over the cases, so these are new for each one.
        scheduler = std::make_shared<ManualScheduler>();
        fakes = std::make_shared<test::FakeCopies>();
        runner = std::make_shared<test::FakeRunner>();
        // make leaves the agent alone when it is called without one, so the second case would
        // otherwise decide with the agent of the first.
        launchAgent.reset();
        make(installedHost, c.agent);
        fakes->running.push_back(copyAt(200, installedHost, c.otherFolder));
        fakes->answer = c.answer;

        const auto outcome = decide();
        EXPECT_EQ(outcome.exitLine, c.exitLine) << c.otherFolder << " " << c.agent;
        EXPECT_NEAR(outcome.at, c.answeredBy, 0.21) << c.otherFolder << " " << c.agent;
        // The copies in /tmp would answer true as well, yet they have to stay unasked because they
        // serve another data folder.
        EXPECT_EQ(fakes->asked, c.exitLine ? std::vector<pid_t>{200} : std::vector<pid_t>{});
        // Start at Login off and no unit left: nothing asks the service manager anything.
        EXPECT_TRUE(runner->commands.empty());
    }
}

TEST_F(LaunchDecisionTest, TheLaunchReplacesAnEarlierUnitAndPointsTheEntryAtAMovedCopy) {
    // A link under default.target.wants is how systemd keeps a user unit enabled, so this looks
    // like an earlier setup that started at login. The fake runner touches no files, so the
    // removal checked below is done by the launch itself.
    const fs::path units = config / "systemd/user";
    fs::create_directories(units / "default.target.wants");
    std::ofstream(units / "com.velmora.orvanta.host.service")
        << "[Install]\nWantedBy=default.target\n";
    fs::create_symlink(units / "com.velmora.orvanta.host.service",
                       units / "default.target.wants/com.velmora.orvanta.host.service");
    make(installedHost);
    // Set after make, which records the running executable. Start at Login now seems to belong to
    // a copy that has since moved to /usr/bin.
    settings->values["loginItemBundlePath"] = "/opt/old/orvanta-host";

    // Turned away, a copy leaves Start at Login as the copy that runs has it.
    fakes->running.push_back(copyAt(200, installedHost));
    // The refused launch comes first: it has to leave the unit, the missing entry and the old path
    // as they are for the second decision to change.
    EXPECT_EQ(decide().exitLine, anotherRuns);
    EXPECT_TRUE(fs::exists(units / "com.velmora.orvanta.host.service"));
    EXPECT_FALSE(fs::exists(launchAgent->autostartFile()));
    EXPECT_EQ(settings->values.at("loginItemBundlePath"), "/opt/old/orvanta-host");

    fakes->quit(200);
    // The same RunningCopies decides again, later on the same clock. With pid 200 gone this copy
    // is alone and goes on to renew the entry.
    EXPECT_EQ(decide().exitLine, std::nullopt);
    EXPECT_FALSE(fs::exists(units / "com.velmora.orvanta.host.service"));
    // The line breaks on both sides make this match a whole line, not the start of a longer path.
    EXPECT_NE(entryText().find("\nTryExec=" + installedHost + "\n"), std::string::npos)
        << entryText();
    EXPECT_EQ(settings->values.at("loginItemBundlePath"), installedHost);
    EXPECT_TRUE(
        log.contains("host-app: start at login now launches " + installedHost + " (team none)"));
}

TEST_F(LaunchDecisionTest, AfterStoppingSupersededCopiesThisCopyRuns) {
    make(installedHost);
    // The build path is not an installed one, so this copy is told to quit instead of being asked
    // to show itself.
    fakes->running.push_back(copyAt(200, build));
    fakes->onNotify = [&](const CopyRecord& copy) { fakes->quit(copy.pid); };

    EXPECT_EQ(decide().exitLine, std::nullopt);
    EXPECT_EQ(fakes->told, std::vector<pid_t>{200});
    EXPECT_TRUE(fakes->asked.empty());
    // A copy that leaves when told needs no signal. Pid 200 has no entry in the process table, but
    // an attempt would still be recorded as "pin 200".
    EXPECT_TRUE(processes->calls.empty());
}

TEST_F(LaunchDecisionTest, StartAtLoginWritesTheEntryAndAFailureIsOneLine) {
    make("/opt/Orvanta Host/bin/orvanta-host");
    // make has already filled in the path; once cleared, it can only come back through
    // setStartAtLogin.
    settings->values.clear();
    setStartAtLogin(*launchAgent, true);
    // The space in the path is written as it is, without quotes or escapes.
    EXPECT_NE(entryText().find("\nTryExec=/opt/Orvanta Host/bin/orvanta-host\n"),
              std::string::npos);
    EXPECT_EQ(settings->values.at("loginItemBundlePath"), "/opt/Orvanta Host/bin/orvanta-host");
    EXPECT_TRUE(log.lines().empty());

    setStartAtLogin(*launchAgent, false);
    EXPECT_FALSE(fs::exists(launchAgent->autostartFile()));

    // The entry can't be written where a file stands in for its folder.
    fs::remove_all(config / "autostart");
    std::ofstream(config / "autostart") << "not a folder";
    setStartAtLogin(*launchAgent, true);
    // The capture covers the whole test, so the earlier write and removal logged nothing either.
    // This asserts because the next check indexes the first line.
    ASSERT_EQ(log.lines().size(), 1u);
    // A match at position 0 is a test of the prefix; the error text after it depends on the
    // system.
    EXPECT_EQ(log.lines()[0].rfind("host-app: register of launch agent "
                                   "com.velmora.orvanta.host.desktop failed: ",
                                   0),
              0u)
        << log.lines()[0];
    // After a failed registration no path may be left that would claim there is an entry.
    EXPECT_FALSE(settings->values.contains("loginItemBundlePath"));
}

} // namespace
} // namespace orvanta
