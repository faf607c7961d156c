/*
 * Checks how windows go back to the monitors they came from, in what order, what counts as a miss
 * and what ends a pass early. The fixture scripts monitors, lock and moves through plain sets and
 * flags, and records waits, moves and screen events for comparison. Tests fill the owed list and
 * run a pass directly through pass(), or let start() or schedulePutBack() bring one about. They
 * also follow the state file, which is written when the homes change. Files and flags that the
 * launch reads must be in place before start().
 */
#include "OrvantaHostCore/testing/ServerFixture.h"
#include "OrvantaHostCore/windows/WindowHomes.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace orvanta {
namespace {

// Used both in the saved files and as the environment's login session, so what the files owe
// belongs to the current login.
const std::string session = "boot-1 100005";

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

WindowHome home(WindowNumber window, DisplayID display, bool fullScreen = false) {
    return WindowHome{window, Rect{{100, 100}, {800, 600}}, display, fullScreen, 0, 0};
}

// A Mac whose monitors, lock and window moves the test scripts: monitors online, asleep or
// never settling; each move takes `moveTakes` seconds and lands unless its window refuses.
class PutBack : public test::ServerFixture {
protected:
    // Leaves start() to the tests, so that they can first prepare what the launch will find.
    PutBack() {
        auto& e = fake.environment;
        e.loginSession = session;
        auto& s = e.screens;
        s.monitorOnline = [this](DisplayID d) { return online.count(d) > 0; };
        s.isAsleep = [this](DisplayID d) { return asleep.count(d) > 0; };
        // Returns at once for a monitor that is online, awake and settled. Any other uses up the
        // whole limit on virtual time and then fails, as a real wait would.
        s.waitForMonitor = [this](DisplayID d, double limit) -> QCoro::Task<bool> {
            waits.push_back(d);
            if (online.count(d) && !asleep.count(d) && !unsettled.count(d))
                co_return true;
            co_await fake.scheduler->sleep(limit);
            co_return false;
        };
        // Every window is now on display 9, which is why "dark 9" appears when a full-screen
        // window moves.
        s.windowDisplay = [](WindowNumber) -> std::optional<DisplayID> { return 9; };
        // The lock or the monitor's sleep sets in after the move's time has passed but before its
        // result is known. Only `refuses` decides that result, so a move during which the Mac
        // locks still lands.
        s.moveHome = [this](WindowHome h) -> QCoro::Task<bool> {
            moved.push_back(h.window);
            co_await fake.scheduler->sleep(moveTakes);
            if (lockDuringMove)
                locked = true;
            if (fallsAsleep)
                asleep.insert(*fallsAsleep);
            co_return !refuses.count(h.window);
        };
        // Noting both ends of the darkening lets a test see how two of them are nested.
        s.dimmed = [this](DisplayID d,
                          std::function<QCoro::Task<bool>()> body) -> QCoro::Task<bool> {
            events.push_back("dark " + std::to_string(d));
            const bool result = co_await body();
            events.push_back("light " + std::to_string(d));
            co_return result;
        };
        s.showPutBack = [this](int n) { events.push_back("show " + std::to_string(n)); };
        s.liftPutBack = [this] { events.push_back("lift"); };
        s.putBackSkipped = [this] { events.push_back("skipped"); };
        e.lockScreen.isLocked = [this] { return locked; };
        online = {1, 2};
    }

    // Runs a pass to its end on virtual time.
    void pass(std::vector<WindowHome> homes, bool afterUnlock) {
        auto task = server->putWindowsBack(std::move(homes), afterUnlock);
        run(120);
        ASSERT_TRUE(task.isReady());
    }
    // Assigning the list tells nobody, so onChange is called by hand to bring the state file up to
    // date.
    void owe(std::vector<WindowHome> homes) {
        server->homes()->owed = std::move(homes);
        server->homes()->onChange();
    }
    std::string state() const { return contents(server->environment.hostStateFile); }

    std::set<DisplayID> online;
    std::set<DisplayID> asleep;
    std::set<DisplayID> unsettled;
    std::set<WindowNumber> refuses;
    bool locked = false;
    bool lockDuringMove = false;
    std::optional<DisplayID> fallsAsleep;
    double moveTakes = 0.1;
    std::vector<DisplayID> waits;
    std::vector<WindowNumber> moved;
    std::vector<std::string> events;
};

TEST_F(PutBack, TheHostStateFileFollowsTheActivity) {
    start();
    EXPECT_EQ(state(), "idle\n");
    auto& homes = *server->homes();
    homes.gathered = {home(1, 1), home(2, 1)};
    homes.owed = {home(3, 2), home(4, 7)};
    homes.onChange();
    // Both gathered windows count, and of the owed ones only window 3: monitor 2 is online,
    // monitor 7 is not. That makes 2 + 1 = 3.
    EXPECT_EQ(state(), "owed 3\n");
    EXPECT_EQ(std::filesystem::status(server->environment.hostStateFile).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms(0644));

    homes.gathered.clear();
    homes.owed = {home(4, 7)};
    homes.onChange();
    // Window 4 alone is left and its monitor is absent, so the Host counts as idle and just
    // mentions it.
    EXPECT_EQ(state(), "idle 1 window(s) wait for a monitor that isn't plugged in\n");
    // Waiting windows do not keep an update from installing.
    EXPECT_TRUE(server->isIdle());
}

TEST_F(PutBack, AStateFileThatCannotBeWrittenIsLogged) {
    fake.environment.hostStateFile = fake.folder / "Orvanta Host" / "host-state" / "inside";
    std::filesystem::create_directories(fake.environment.hostStateFile.parent_path().parent_path());
    // A plain file stands where the state file's folder belongs, so the folder can't be made and
    // the write must fail.
    std::ofstream(fake.environment.hostStateFile.parent_path()) << "a file, not a folder";
    start();
    EXPECT_TRUE(log.contains("host: couldn't note the Host's state (idle) in inside ("));
}

TEST_F(PutBack, WindowsOwedFromBeforeGoBackAfterTheLaunchWhenUnlocked) {
    const WindowHomes::Saved saved{{}, {home(11, 1), home(12, 2)}, {}, session};
    std::filesystem::create_directories(fake.environment.windowsOwedFile.parent_path());
    std::ofstream(fake.environment.windowsOwedFile) << saved.encode();
    start();
    EXPECT_TRUE(log.contains("host: 2 window(s) owed from before this launch — back now"));
    run(5);
    // The last owed first.
    EXPECT_EQ(moved, (std::vector<WindowNumber>{12, 11}));
    // Two moves of 0.1 s each make the 200 ms.
    EXPECT_TRUE(log.contains("host: put 2 of 2 window(s) back after the unlock in 200 ms; 0 owed"));
    EXPECT_EQ(state(), "idle\n");
    EXPECT_TRUE(server->putBackRanSinceLock);
}

TEST_F(PutBack, WindowsOwedFromBeforeWaitForTheUnlockWhenLocked) {
    const WindowHomes::Saved saved{{}, {home(11, 1)}, {}, session};
    std::filesystem::create_directories(fake.environment.windowsOwedFile.parent_path());
    std::ofstream(fake.environment.windowsOwedFile) << saved.encode();
    // Set before start(), because the launch decides then whether the windows go back now or wait.
    locked = true;
    start();
    run(5);
    EXPECT_TRUE(
        log.contains("host: 1 window(s) owed from before this launch — back after the unlock"));
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(state(), "owed 1\n");
}

TEST_F(PutBack, AnOwedLockThatCannotBeAskedForLetsTheOwedWindowsGoHomeAtOnce) {
    const WindowHomes::Saved saved{{}, {home(11, 1)}, {}, session};
    std::filesystem::create_directories(fake.environment.windowsOwedFile.parent_path());
    std::ofstream(fake.environment.windowsOwedFile) << saved.encode();
    // The file names the current login session, so a lock is still owed to it. With lock() failing
    // no unlock will ever follow, and windows waiting for one would wait forever.
    std::ofstream(fake.environment.lockOwedFile) << session;
    fake.environment.loginSessionText = session;
    fake.environment.lockScreen.lock = [] { return false; };
    start();
    EXPECT_TRUE(log.contains("host: locking the Mac — the last session never ended"));
    EXPECT_TRUE(log.contains("host: this computer can't be locked — nothing waits for an unlock; owed "
                             "windows go home now"));
    EXPECT_TRUE(log.contains("host: 1 window(s) owed from before this launch — back now"));
    run(5);
    EXPECT_EQ(moved, std::vector<WindowNumber>{11});
    EXPECT_EQ(state(), "idle\n");
}

TEST_F(PutBack, MonitorsThatAreThereGoFirst) {
    start();
    online = {1};
    owe({home(5, 5), home(1, 1)});
    // Out of reach but known to be asleep: the wait for it runs its full 6 s, yet its window isn't
    // charged with a miss.
    asleep = {5};
    pass({home(5, 5), home(1, 1)}, false);
    EXPECT_EQ(waits, (std::vector<DisplayID>{1, 5}));
    EXPECT_EQ(moved, (std::vector<WindowNumber>{1}));
    EXPECT_TRUE(log.contains("host: monitor 5 not awake and settled after 6 s — its windows wait"));
    // Asleep is not gone: no miss.
    ASSERT_EQ(server->homes()->owed.size(), 1u);
    EXPECT_EQ(server->homes()->owed[0].misses, 0);
}

TEST_F(PutBack, AMonitorThatIsGoneCountsAMissPerWindowAndLetsGoOnTheThirdPass) {
    start();
    owe({home(6, 5), home(7, 5)});
    for (int round = 1; round <= 3; ++round) {
        waits.clear();
        // The owed list is copied into the pass, which changes the original as it goes and empties
        // it in the third round.
        pass(server->homes()->owed, false);
        // One wait per monitor and pass; the second window is skipped at once.
        EXPECT_EQ(waits.size(), 1u);
    }
    EXPECT_EQ(log.count("host: monitor 5 didn't come back after 6 s — its windows wait"), 3u);
    EXPECT_EQ(log.count("host: a window owed to monitor 5 missed 3 put-backs — let go"), 2u);
    EXPECT_TRUE(server->homes()->owed.empty());
    EXPECT_TRUE(moved.empty());
    // Two windows skipped in each of three rounds.
    EXPECT_EQ(std::count(events.begin(), events.end(), "skipped"), 6);
}

TEST_F(PutBack, APassAfterTheUnlockShowsTheCountdownOnce) {
    start();
    owe({home(1, 1), home(2, 2), home(3, 1)});
    pass(server->homes()->owed, true);
    EXPECT_EQ(events, (std::vector<std::string>{"show 3", "lift"}));
    // Three moves of 0.1 s; the countdown starts at 3 and is lifted once, after the last.
    EXPECT_TRUE(log.contains("host: put 3 of 3 window(s) back after the unlock in 300 ms; 0 owed"));
    EXPECT_FALSE(server->puttingBack);
}

TEST_F(PutBack, TheCountdownFollowsTheMonitors) {
    start();
    online = {1};
    owe({home(1, 1), home(2, 4), home(3, 1)});
    pass({home(1, 1), home(2, 4), home(3, 1)}, true);
    // Monitor 4 is missing (and its window ordered last): the covers lift for it.
    EXPECT_EQ(events, (std::vector<std::string>{"show 3", "lift", "skipped"}));
    // A pass run directly keeps the given order among the monitors that are there, whereas the
    // launch hands over the last owed first.
    EXPECT_EQ(moved, (std::vector<WindowNumber>{1, 3}));
}

TEST_F(PutBack, ALockDuringAPassAfterTheUnlockLeavesTheRestForTheNextUnlock) {
    start();
    owe({home(1, 1), home(2, 1)});
    // Set by hand so that its reset can be seen: the lock ends the pass, and the next unlock must
    // be free to schedule another.
    server->putBackRanSinceLock = true;
    lockDuringMove = true;
    pass(server->homes()->owed, true);
    EXPECT_EQ(moved, (std::vector<WindowNumber>{1}));
    EXPECT_TRUE(log.contains(
        "host: the Mac locked again during the put-back — the rest after the next unlock"));
    EXPECT_FALSE(server->putBackRanSinceLock);
    EXPECT_EQ(server->homes()->owed.size(), 1u);
}

TEST_F(PutBack, APassStopsAfterItsTimeLimit) {
    start();
    moveTakes = 20;
    owe({home(1, 1), home(2, 1), home(3, 1)});
    pass(server->homes()->owed, false);
    // The limit is checked between moves. After the first, at 20 s, there is time left, so the
    // second starts and ends at 40 s; the third is not begun. A move under way is not cut short.
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_TRUE(log.contains("host: the put-back reached its 30 s — the rest stay owed"));
    EXPECT_TRUE(log.contains("host: put 2 of 3 window(s) back in 40000 ms; 1 owed"));
}

TEST_F(PutBack, MovesThatFailAreMissesUnlessTheMonitorFellAsleep) {
    start();
    owe({home(1, 1), home(2, 2), home(3, 2, true)});
    refuses = {1, 2, 3};
    // Windows 1 and 3 only, so entry 1 of the owed list, window 2, still has no misses for the
    // second half.
    pass({home(1, 1), home(3, 2, true)}, false);
    EXPECT_EQ(server->homes()->owed.at(0).misses, 1);
    EXPECT_EQ(server->homes()->owed.at(2).misses, 1);
    // The full-screen window moves with the monitor it leaves and its home both dark.
    EXPECT_EQ(events, (std::vector<std::string>{"dark 9", "dark 2", "light 2", "light 9"}));

    // The monitor passes its wait and falls asleep only during the move, so the refusal is put
    // down to sleep and not counted.
    fallsAsleep = 2;
    pass({home(2, 2)}, false);
    EXPECT_TRUE(log.contains("host: monitor 2 fell asleep during the move — not a miss"));
    EXPECT_EQ(server->homes()->owed.at(1).misses, 0);
}

TEST_F(PutBack, AnEmptyPassDoesNothing) {
    start();
    // Drops what start() logged, so that a line from the pass itself would stand out.
    log.clear();
    pass({}, true);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(PutBack, OnePassIsScheduledBetweenTwoLocks) {
    start();
    owe({home(1, 1)});
    // Both calls come before virtual time moves; the second must not add a pass of its own.
    server->schedulePutBack();
    server->schedulePutBack();
    run(5);
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_TRUE(server->putBackRanSinceLock);

    // Until the next lock, nothing more is scheduled.
    owe({home(2, 1)});
    server->schedulePutBack();
    run(5);
    EXPECT_EQ(moved.size(), 1u);
}

TEST_F(PutBack, AScheduledPassFindingASessionLeavesTheWindowsToIt) {
    start();
    owe({home(1, 1)});
    server->homes()->kept = 4;
    // A nonzero display stands for a running session. The scheduled pass then moves nothing and
    // leaves `kept` alone, but still counts as the one run since the lock.
    server->virtualDisplayID = 3;
    server->schedulePutBack();
    run(5);
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(server->putBackRanSinceLock);
    EXPECT_EQ(server->homes()->kept, 4u);

    server->virtualDisplayID = 0;
    // Without this reset the next schedulePutBack() would be ignored, as the test before shows.
    server->putBackRanSinceLock = false;
    server->schedulePutBack();
    run(5);
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_EQ(server->homes()->kept, std::nullopt);
}

} // namespace
} // namespace orvanta
