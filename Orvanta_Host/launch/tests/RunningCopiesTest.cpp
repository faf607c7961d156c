/*
 * Checks how a copy finds the others on its data folder, tells them to quit or waits for them to
 * go, and kills one that stays. On the fakes, make builds this copy and add the others; a test
 * then starts an operation and advances a manual clock, so sixty seconds cost no real time.
 * stopSuperseded and waitUntilAlone answer through a continuation, which may run at once or during
 * a later advance. make hands over the fakes and the scheduler, so a loop that wants new ones
 * replaces them first. The last test keeps the manual clock but uses real helper processes and
 * signals.
 */
#include "Orvanta_Host/launch/RunningCopies.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/tests/CopyHelperProcess.h"
#include "Orvanta_Host/launch/tests/LaunchFakes.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

const std::string home = "/home/ada";
const std::string data = "/home/ada/.local/share/Orvanta Host";
const std::string installed = "/usr/bin/orvanta-host";
const std::string build = "/home/ada/src/build/orvanta-host";

CopyRecord copyAt(pid_t pid, const std::string& executable, const std::string& folder = data) {
    // Pid and start time together name a process. Pid 200 starts at 5200 here, and the process
    // table has to report the same before it counts as the copy.
    return {pid, 5000 + static_cast<std::uint64_t>(pid), executable, folder};
}

class RunningCopiesTest : public ::testing::Test {
protected:
    // This copy runs from `executable`; the others are set up by each test.
    RunningCopies& make(const std::string& executable = installed) {
        // Kept so that a test can derive a record from it, such as one with the same pid and
        // another start time.
        self = copyAt(100, executable);
        fakes->running.push_back(self);
        copies.emplace(
            RunningCopies::Parts{self, home, fakes, processes, scheduler, scheduler->clock()});
        // The reference points into the optional, so it is no longer valid after the next make.
        return *copies;
    }
    // Another copy, live and with the facts of its own process.
    CopyRecord add(pid_t pid, const std::string& executable, const std::string& folder = data) {
        const auto copy = copyAt(pid, executable, folder);
        fakes->running.push_back(copy);
        // Matching facts are what lets a stop go through to the kill; a test of a mismatch changes
        // them afterwards.
        processes->add(copy);
        return copy;
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<test::FakeCopies> fakes = std::make_shared<test::FakeCopies>();
    std::shared_ptr<test::FakeProcesses> processes = std::make_shared<test::FakeProcesses>();
    CopyRecord self;
    std::optional<RunningCopies> copies;
    Log::Capture log;
};

TEST_F(RunningCopiesTest, OthersAreTheLiveCopiesOfThisDataFolderButThisOne) {
    auto& running = make();
    const auto same = add(200, build);
    add(300, build, "/tmp/orvanta-try");
    // The same pid with another start time is another process: an earlier copy's successor.
    auto successor = self;
    successor.startTime += 1;
    fakes->running.push_back(successor);

    // The order is that of the list. Pid 300 is left out for its folder and this copy for its pid
    // 100 with start time 5100, while the successor, at 5101, stays in.
    EXPECT_EQ(running.others(), (std::vector<CopyRecord>{same, successor}));
    fakes->running = {self};
    EXPECT_FALSE(running.anotherRuns());
}

TEST_F(RunningCopiesTest, ACopyThatStaysIsToldEveryTwoSecondsAndStoppedAfterSixty) {
    auto& running = make();
    add(200, build);
    // The fake kill takes nobody off the list, so this has to do it for the stop to be noticed.
    processes->onKill = [&](pid_t pid) { fakes->quit(pid); };
    std::optional<bool> stopped;
    auto task = running.stopSuperseded(60).then([&](bool any) { stopped = any; });

    scheduler->advance(59.9);
    // The first notice goes out at once and the next ones every two seconds: 0, 2 and so on up to
    // 58 makes 30.
    EXPECT_EQ(fakes->told.size(), 30u);
    EXPECT_TRUE(processes->calls.empty());
    EXPECT_FALSE(stopped);

    scheduler->advance(0.4);
    // The pin comes before the facts, so the process that is checked is also the one that gets the
    // signal, even if the pid changes hands in between.
    EXPECT_EQ(processes->calls, (std::vector<std::string>{"pin 200", "facts 200", "kill 200"}));
    EXPECT_TRUE(log.contains("host-app: the copy at /home/ada/src/build/orvanta-host (pid 200) "
                             "didn't quit in 60 s — stopping it"));
    // The kill itself doesn't end the task; the copy has to be found gone at a later look.
    scheduler->advance(RunningCopies::pollInterval);
    EXPECT_EQ(stopped, true);
}

TEST_F(RunningCopiesTest, APidThatNoLongerBelongsToTheCopyIsNeverSignalled) {
    // Each decoy spoils one of the three facts, so a check that left that one out would go on to
    // the kill.
    const std::function<void(ProcessFacts&)> decoys[] = {
        [](ProcessFacts& facts) { facts.startTime += 1; },
        [](ProcessFacts& facts) { facts.uid += 1; },
        [](ProcessFacts& facts) { facts.executable = "/usr/bin/sleep"; },
    };
    for (const auto& decoy : decoys) {
        scheduler = std::make_shared<ManualScheduler>();
        fakes = std::make_shared<test::FakeCopies>();
        processes = std::make_shared<test::FakeProcesses>();
        // One capture serves the three rounds; without this the line of the first would satisfy
        // the later ones.
        log.clear();
        auto& running = make();
        add(200, build);
        decoy(processes->table[200]);

        std::optional<bool> stopped;
        auto task = running.stopSuperseded(60).then([&](bool any) { stopped = any; });
        // Nobody takes the decoy off the list, so the wait that follows the sixty seconds has to
        // end by itself, here by 64.
        scheduler->advance(64);
        EXPECT_EQ(stopped, true);
        EXPECT_EQ(processes->calls, (std::vector<std::string>{"pin 200", "facts 200"}));
        EXPECT_TRUE(log.contains("host-app: pid 200 is no longer the copy at " + build +
                                 " — stopping nobody"));
    }
}

TEST_F(RunningCopiesTest, ACopyThatGivesWayIsNotStopped) {
    auto& running = make();
    add(200, build);
    fakes->onNotify = [&](const CopyRecord& copy) { fakes->quit(copy.pid); };
    std::optional<bool> stopped;
    auto task = running.stopSuperseded(60).then([&](bool any) { stopped = any; });
    // One interval is enough: the notice makes the copy quit, and the next look finds it gone.
    scheduler->advance(RunningCopies::pollInterval);
    EXPECT_EQ(stopped, true);
    EXPECT_EQ(fakes->told, std::vector<pid_t>{200});
    EXPECT_TRUE(processes->calls.empty());
}

TEST_F(RunningCopiesTest, OnlyAnInstalledCopySupersedesAndOnlyCopiesThatAreNot) {
    struct Case {
        std::string self;
        std::string other;
    };
    // Paths in /usr/bin and /opt count as installed, the ones under the home folder here don't.
    // The pairs are outside and outside, outside and installed, installed and installed. The
    // remaining pair, an installed copy that meets one outside, is the one that stops a copy, and
    // other tests cover it.
    const Case cases[] = {
        {build, "/home/ada/Downloads/orvanta-host"},
        {build, installed},
        {installed, "/opt/orvanta/bin/orvanta-host"},
    };
    for (const auto& c : cases) {
        fakes = std::make_shared<test::FakeCopies>();
        auto& running = make(c.self);
        add(200, c.other);
        std::optional<bool> stopped;
        auto task = running.stopSuperseded(60).then([&](bool any) { stopped = any; });
        // The clock hasn't moved: with nobody to stop, the answer is there at once.
        EXPECT_EQ(stopped, false) << c.self << " and " << c.other;
        EXPECT_TRUE(fakes->told.empty());
    }
}

TEST_F(RunningCopiesTest, WaitsUpToThreeSecondsToBeAloneUnlessTheCopyThatRunsAnswers) {
    struct Case {
        std::string folder;
        // Virtual seconds until the other copy leaves by itself; without a value it stays.
        std::optional<double> quitsAfter;
        std::optional<bool> answer;
        bool alone;
        // Checked with 0.21 s of slack, so 1.0 accepts 0.79 to 1.21, well before the three seconds
        // are over.
        double answeredBy;
        std::string refusal;
    };
    const std::string runs = "host-app: another Orvanta Host is running";
    // An answer ends the wait at once, whether or not there is a window to show. In the last case
    // the other copy would answer too, but on its own data folder it isn't in the way.
    const Case cases[] = {
        {data, std::nullopt, std::nullopt, false, 3.2, runs + " — exiting"},
        {data, 1.0, std::nullopt, true, 1.0, ""},
        {data, std::nullopt, true, false, 0.0, runs + " and shows itself — exiting"},
        {data, std::nullopt, false, false, 0.0, runs + ", with no window to show — exiting"},
        {"/tmp/orvanta-try", std::nullopt, true, true, 0.0, ""},
    };
    for (const auto& c : cases) {
        scheduler = std::make_shared<ManualScheduler>();
        fakes = std::make_shared<test::FakeCopies>();
        auto& running = make();
        add(200, installed, c.folder);
        fakes->answer = c.answer;
        if (c.quitsAfter)
            scheduler->after(*c.quitsAfter, [&] { fakes->quit(200); });
        std::optional<bool> alone;
        std::optional<double> answeredAt;
        auto task = running.waitUntilAlone(3).then([&](bool result) {
            alone = result;
            answeredAt = scheduler->now();
        });
        // Goes well past the three seconds, so a wait that never ends shows as an empty
        // answeredAt.
        scheduler->advance(10);
        EXPECT_EQ(alone, c.alone) << c.folder;
        ASSERT_TRUE(answeredAt);
        EXPECT_NEAR(*answeredAt, c.answeredBy, 0.21) << c.folder;
        // Asked once, and only a copy of the same data folder.
        EXPECT_EQ(fakes->asked, c.folder == data ? std::vector<pid_t>{200} : std::vector<pid_t>{});
        // The refusal's wording depends on what the other copy answered, so it is read once the
        // wait is over.
        if (!c.alone)
            EXPECT_EQ(running.refusal(), c.refusal);
        EXPECT_FALSE(running.lockUnusable());
    }
}

TEST_F(RunningCopiesTest, GivesWayOnlyWhenAnInstalledCopyRunsAndShowsItselfWhenAsked) {
    int gaveWay = 0;
    std::string why;
    const auto giveWay = [&](const std::string& line) {
        ++gaveWay;
        why = line;
    };
    std::optional<bool> shows = true;
    // Reads shows by reference, so a later change alters the answer without listening again.
    const auto show = [&] { return shows; };

    // An installed copy never gives way, but shows itself.
    const auto watch = make(installed).listen(giveWay, show);
    ASSERT_TRUE(watch);
    add(300, installed);
    fakes->tell();
    EXPECT_EQ(gaveWay, 0);
    EXPECT_EQ(fakes->askThis(), true);

    // A new list drops the installed copies from above, and from here on tell and askThis reach
    // the listeners of the copy at the build path.
    fakes = std::make_shared<test::FakeCopies>();
    auto& outside = make(build);
    const auto outsideWatch = outside.listen(giveWay, show);
    ASSERT_TRUE(outsideWatch);
    // This one isn't installed either. The notice alone isn't enough to make a copy quit; the list
    // has to show an installed one.
    add(200, "/home/ada/Downloads/orvanta-host");
    fakes->tell();
    EXPECT_EQ(gaveWay, 0);
    EXPECT_TRUE(log.contains("host-app: heard an installed copy start, but none runs — this copy "
                             "stays"));

    add(300, installed);
    // The same notice now finds pid 300 in /usr/bin, so giveWay runs, and runs once.
    fakes->tell();
    EXPECT_EQ(gaveWay, 1);
    EXPECT_TRUE(
        log.contains("host-app: an installed copy started — this copy outside Applications quits"));
    // Told where the copy was started from too.
    EXPECT_EQ(why, "host-app: an installed copy started — this copy outside Applications quits");
    shows = std::nullopt;
    EXPECT_EQ(fakes->askThis(), std::nullopt);
}

// On real processes: the stop signal goes through a pidfd to the helper that stays, and a record
// that names a live process with another start time stops nobody.
TEST(RunningCopiesOnProcesses, ASupersededCopyIsKilledAfterSixtySecondsAndADecoyWithItsPidNever) {
    const fs::path root =
        fs::temp_directory_path() / ("orvanta-copies-kill-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const auto runtime = root / "run";
    const auto home = test::homeInstallingThisProgram(root);
    {
        // The inner block ends the helpers and the records before the folder they use is removed.
        test::CopyHelperProcess stays(runtime, root / "data", home, true);
        test::CopyHelperProcess bystander(runtime, root / "elsewhere", home, true);
        // Both helpers have to be up before their facts are read and the copies are counted.
        ASSERT_TRUE(stays.waitFor("copy running\n"));
        ASSERT_TRUE(bystander.waitFor("copy running\n"));

        const auto self = CopyRecord::thisProcess(root / "data");
        ASSERT_TRUE(self);
        const auto bystanderFacts = ProcessTable::live()->facts(bystander.pid());
        ASSERT_TRUE(bystanderFacts);
        // Pid, executable and data folder fit the bystander's process and this copy's folder; the
        // start time is one off and alone has to keep the signal away.
        const CopyRecord decoy{bystander.pid(), bystanderFacts->startTime + 1,
                               bystanderFacts->executable, self->dataFolder};
        CopyFolder decoyRecord(runtime, decoy);

        auto scheduler = std::make_shared<ManualScheduler>();
        RunningCopies copies({*self, home.string(), std::make_shared<CopyFolder>(runtime, *self),
                              ProcessTable::live(), scheduler, scheduler->clock()});
        // These are the helper on the same data folder and the decoy. The bystander's own record
        // names another folder and doesn't count.
        ASSERT_EQ(copies.superseded().size(), 2u);

        Log::Capture log;
        std::optional<bool> stopped;
        auto task = copies.stopSuperseded(60).then([&](bool any) { stopped = any; });
        // Only the manual clock moves, so the helper sees hardly any of this time; at 59.9 it must
        // still be running.
        scheduler->advance(59.9);
        EXPECT_TRUE(stays.running());

        scheduler->advance(0.4);
        // The signal is real, so the helper's end takes real time, which the manual clock doesn't
        // measure.
        ASSERT_TRUE(stays.waitForEnd());
        // Qt reports a process ended by a signal as a crash; a helper that quit by itself would
        // give NormalExit.
        EXPECT_EQ(stays.process.exitStatus(), QProcess::CrashExit);
        // The bystander lives on and the decoy's record with it, so the task has to give up
        // waiting, by 63.7 in all.
        scheduler->advance(3.4);
        EXPECT_EQ(stopped, true);
        EXPECT_TRUE(bystander.running());
        EXPECT_TRUE(log.contains("host-app: pid " + std::to_string(bystander.pid()) +
                                 " is no longer the copy at " + bystanderFacts->executable +
                                 " — stopping nobody"));
    }
    fs::remove_all(root);
}

} // namespace
} // namespace orvanta
