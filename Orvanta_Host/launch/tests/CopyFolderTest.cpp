/*
 * Checks how copies of the host find and address one another through record files in a shared
 * folder, and how a lock file in the data folder settles which copy may serve it. Many of the
 * tests put several CopyFolder objects with invented pids into this one process; the later ones
 * start helper processes and judge them by their output and exit code. Notices and requests to
 * show arrive while the Qt event loop runs, so a test has to run it before it looks at the result.
 * Where waits run on a ManualScheduler, time stands still until the test advances it.
 */
#include "Orvanta_Host/launch/CopyFolder.h"

#include "OrvantaHostCore/runtime/ManualScheduler.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "Orvanta_Host/launch/RunningCopies.h"
#include "Orvanta_Host/launch/tests/CopyHelperProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

// Gives each test a fresh root named after the pid. The runtime folder below it is only named
// here: CopyFolder creates it, except in tests that make it first to choose its permissions.
class CopyFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: a socket's path has room for about a hundred bytes.
        root = fs::temp_directory_path() / ("orvanta-copies-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        runtime = root / "run";
    }
    void TearDown() override { fs::remove_all(root); }

    // The start value follows from the pid, so record(11) has 1011 and its files are named
    // 11-1011.copy and 11-1011.notice.
    static CopyRecord record(pid_t pid, const std::string& data = "/data/a") {
        return {pid, 1000 + static_cast<std::uint64_t>(pid), "/usr/bin/orvanta-host", data};
    }
    void writeFile(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path root;
    fs::path runtime;
};

TEST_F(CopyFolderTest, ARecordIsLiveExactlyWhileItsCopyHoldsIt) {
    // Held by pointer so that this copy can end in the middle of the test while the second stays
    // and looks again.
    auto first = std::make_unique<CopyFolder>(runtime, record(11));
    CopyFolder second(runtime, record(12, "/data/b"));
    EXPECT_EQ(fs::status(runtime).permissions() & fs::perms::all, fs::perms::owner_all);
    // The list holds the asking copy's own record and one of another data folder, so a caller that
    // looks for rivals has to filter it.
    EXPECT_THAT(second.live(), UnorderedElementsAre(record(11), record(12, "/data/b")));

    first.reset();
    EXPECT_EQ(second.live(), std::vector<CopyRecord>{record(12, "/data/b")});
    EXPECT_FALSE(fs::exists(runtime / "11-1011.copy"));
    EXPECT_FALSE(fs::exists(runtime / "11-1011.notice"));
}

TEST_F(CopyFolderTest, TheRecordOfACopyThatEndedWithoutCleaningUpIsRemoved) {
    CopyFolder self(runtime, record(12));
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside the literals. A record is four fields, each ended
    // by a zero byte: pid, start value, program path and data folder. This one is well formed but
    // nobody holds a lock on the file, which marks it as left behind.
    writeFile(runtime / "13-1013.copy", "13\0"s
                                        "1013\0"s
                                        "/usr/bin/orvanta-host\0"s
                                        "/data/a\0"s);
    writeFile(runtime / "13-1013.notice", "");

    EXPECT_EQ(self.live(), std::vector<CopyRecord>{record(12)});
    EXPECT_FALSE(fs::exists(runtime / "13-1013.copy"));
    EXPECT_FALSE(fs::exists(runtime / "13-1013.notice"));
}

TEST_F(CopyFolderTest, AnUnreadableRecordOfALiveCopyIsSkippedWithOneLine) {
    CopyFolder self(runtime, record(12));
    using namespace std::string_literals;
    // Eight ways to be unreadable: empty, no fields at all, a field missing, the last field
    // without its closing zero byte, a pid that is no number, a negative pid, an empty program
    // path, and a record longer than largestRecord.
    const std::string contents[] = {
        "",
        "garbage",
        "14\0"s
        "1014\0"s
        "/usr/bin/orvanta-host\0"s,
        "14\0"s
        "1014\0"s
        "/usr/bin/orvanta-host\0"s
        "/data/a"s,
        "x4\0"s
        "1014\0"s
        "/usr/bin/orvanta-host\0"s
        "/data/a\0"s,
        "-4\0"s
        "1014\0"s
        "/usr/bin/orvanta-host\0"s
        "/data/a\0"s,
        "14\0"s
        "1014\0"s
        "\0"s
        "/data/a\0"s,
        "14\0"s
        "1014\0"s
        "/usr/bin/orvanta-host\0"s +
            std::string(CopyFolder::largestRecord, 'a') + "\0"s,
    };
    std::vector<int> held;
    for (std::size_t i = 0; i < std::size(contents); ++i) {
        const auto path = runtime / ("99-" + std::to_string(i) + ".copy");
        writeFile(path, contents[i]);
        held.push_back(::open(path.c_str(), O_RDONLY));
        // The lock makes each file count as that of a live copy; without it live() would remove
        // the file as a leftover instead of skipping it. A flock belongs to the open file and not
        // to the process, so a lock taken here also conflicts with one tried by live() in the same
        // process.
        ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
    }

    Log::Capture log;
    EXPECT_EQ(self.live(), std::vector<CopyRecord>{record(12)});
    // The second look must add no lines: the count below is 8, one for each file, and not 16.
    EXPECT_EQ(self.live(), std::vector<CopyRecord>{record(12)});
    EXPECT_EQ(log.count("host-app: ignoring the unreadable record "), std::size(contents));
    for (const int fd : held)
        ::close(fd);
}

TEST_F(CopyFolderTest, RefusesAFolderOthersCouldWriteIn) {
    fs::create_directory(runtime);
    // Mode 0755 gives others no right to write, and the folder is refused all the same.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    EXPECT_THROW((CopyFolder{runtime, record(11)}), std::system_error);

    fs::create_directory(root / "private");
    fs::permissions(root / "private", fs::perms::owner_all);
    // The target is a private folder with mode 0700, so the link itself is the only reason left to
    // refuse it.
    fs::create_directory_symlink(root / "private", root / "link");
    EXPECT_THROW((CopyFolder{root / "link", record(11)}), std::system_error);
}

TEST_F(CopyFolderTest, ANoticeReachesTheCopyThatListensOnceItListens) {
    test::qtApp();
    CopyFolder listening(runtime, record(21));
    CopyFolder telling(runtime, record(22));
    int heard = 0;
    // Sent before anyone listens. The final count of 1 shows that this notice adds no call of its
    // own to that of the one sent later.
    telling.notify(record(21));
    const auto watch = listening.listen({[&] { ++heard; }, {}});
    ASSERT_TRUE(watch);

    telling.notify(record(21));
    EXPECT_TRUE(test::runUntil([&] { return heard > 0; }));
    // One more turn of the event loop gives a surplus call the chance to arrive before the count
    // is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 1);
}

TEST_F(CopyFolderTest, ACopyAskedToShowItselfAnswersTheAskerUnlessItQuits) {
    test::qtApp();
    // The three answers a copy can give: it showed itself, it could not, or nothing because it
    // quits.
    for (const std::optional<bool> shows :
         {std::optional(true), std::optional(false), std::optional<bool>()}) {
        CopyFolder listening(runtime, record(31));
        CopyFolder asking(runtime, record(32));
        int asked = 0;
        const auto watch = listening.listen({{}, [&] {
                                                 ++asked;
                                                 return shows;
                                             }});
        ASSERT_TRUE(watch);
        // Before the question is put there is no answer, so a value found later must come from
        // this exchange.
        EXPECT_EQ(asking.showAnswer(), std::nullopt);

        asking.askToShow(record(31));
        EXPECT_TRUE(test::runUntil([&] { return asked > 0; }));
        // An empty answer is never sent back, so there is no event to wait for in that round; the
        // single turn of the event loop below has to do.
        if (shows)
            EXPECT_TRUE(test::runUntil([&] { return asking.showAnswer().has_value(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(asking.showAnswer(), shows);
        EXPECT_EQ(asked, 1);
    }
}

TEST_F(CopyFolderTest, OneLockOnTheDataFolderAtATimeAndNoneThroughALink) {
    const auto data = root / "data";
    fs::create_directories(data);
    {
        // Both objects live in this process, so the lock must belong to the object that took it. A
        // lock owned by the process, as with fcntl record locks, would let the second one in.
        DataFolderLock first(data);
        DataFolderLock second(data);
        EXPECT_EQ(first.take(), DataFolderLock::State::taken);
        // Taking the lock again while holding it is allowed and gives the same answer.
        EXPECT_EQ(first.take(), DataFolderLock::State::taken);
        EXPECT_EQ(second.take(), DataFolderLock::State::heldByAnother);
        // A lock held by another is an ordinary answer and leaves no problem text; only an
        // unusable lock has one.
        EXPECT_EQ(second.problem(), "");
        EXPECT_EQ(fs::status(data / DataFolderLock::fileName).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // Let go with its holder.
    EXPECT_EQ(DataFolderLock(data).take(), DataFolderLock::State::taken);

    fs::remove(data / DataFolderLock::fileName);
    // The link points at nothing. An open that creates files and follows links would make
    // `elsewhere`, which the last check of this part rules out.
    fs::create_symlink(root / "elsewhere", data / DataFolderLock::fileName);
    DataFolderLock linked(data);
    EXPECT_EQ(linked.take(), DataFolderLock::State::unusable);
    EXPECT_NE(linked.problem().find((data / DataFolderLock::fileName).string() + ": "),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));

    auto scheduler = std::make_shared<ManualScheduler>();
    // NoCopies reports no rivals, so the unusable lock is the only thing that can keep this copy
    // from being alone.
    RunningCopies copies({record(13), "/home/ada", std::make_shared<NoCopies>(),
                          ProcessTable::live(), scheduler, scheduler->clock(),
                          std::make_shared<DataFolderLock>(data)});
    std::optional<bool> alone;
    // The scheduler is never advanced, so the answer has to come at once and not after the 3 s.
    auto task = copies.waitUntilAlone(3).then([&](bool result) { alone = result; });
    EXPECT_EQ(alone, false);
    EXPECT_TRUE(copies.lockUnusable());
    // rfind with position 0 looks only at the start of the text, so a result of 0 means the
    // refusal begins with this line.
    EXPECT_EQ(copies.refusal().rfind("host-app: can't tell whether another Orvanta Host is "
                                     "running (" +
                                         (data / DataFolderLock::fileName).string(),
                                     0),
              0u);
}

// Real processes from here: each helper is a copy of its own.

TEST_F(CopyFolderTest, ARecordsFolderOthersCanWriteInStillLetsOnlyOneCopyServeAFolder) {
    // Made before either copy by someone else: neither can keep its record there.
    fs::create_directories(runtime);
    // Set in a step of its own because the umask cuts the mode create_directories gives. With no
    // records to read, only the lock in the data folder can tell the second copy about the first.
    fs::permissions(runtime, fs::perms(0777));
    const auto home = root / "home";
    test::CopyHelperProcess first(runtime, root / "data-a", home);
    ASSERT_TRUE(first.waitFor("copy running\n"));

    test::CopyHelperProcess second(runtime, root / "data-a", home);
    ASSERT_TRUE(second.waitForEnd());
    // Making room for a copy that already runs is a normal end, not an error.
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(second.output, "host-app: another Orvanta Host is running — exiting\n");
    EXPECT_TRUE(first.running());
}

// The second copy asks the first to show itself and exits once it answers; a first copy that
// doesn't answer is given three seconds to go.
TEST_F(CopyFolderTest, ASecondCopyOnTheSameFolderExitsOnceTheFirstShowsItselfOneElsewhereRuns) {
    struct Case {
        bool deaf;
        std::string line;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds within;
    };
    // The lower bound of 2900 ms sits just under the three seconds, which leaves the timer some
    // slack, and still proves that the second copy waited. The copy that gets an answer has to end
    // well before that wait would be over.
    const Case cases[] = {
        {false, "host-app: another Orvanta Host is running and shows itself — exiting\n",
         std::chrono::milliseconds(0), testing::scaledMs(2)},
        {true, "host-app: another Orvanta Host is running — exiting\n",
         std::chrono::milliseconds(2900), testing::scaledMs(8)},
    };
    const auto home = root / "home";
    for (const auto& c : cases) {
        fs::remove_all(root / "data-a");
        test::CopyHelperProcess first(runtime, root / "data-a", home, c.deaf);
        ASSERT_TRUE(first.waitFor("copy running\n"));

        // Taken before the second process starts, so the measured time includes its start-up and
        // that of the copy elsewhere.
        const auto started = std::chrono::steady_clock::now();
        test::CopyHelperProcess second(runtime, root / "data-a", home);
        // Shares the records folder with the other two but serves another data folder, so neither
        // may disturb it.
        test::CopyHelperProcess elsewhere(runtime, root / "data-b", home);
        EXPECT_TRUE(elsewhere.waitFor("copy running\n"));
        ASSERT_TRUE(second.waitForEnd());
        const auto waited = std::chrono::steady_clock::now() - started;

        EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process.exitCode(), 0);
        EXPECT_EQ(second.output, c.line);
        EXPECT_GE(waited, c.atLeast);
        EXPECT_LT(waited, c.within);
        EXPECT_TRUE(first.running());
        EXPECT_TRUE(elsewhere.running());
        if (!c.deaf)
            EXPECT_TRUE(first.waitFor("copy shown\n"));
    }
}

TEST_F(CopyFolderTest, ACopyOutsideTheInstallFoldersGivesWayWhenAnInstalledOneAsks) {
    const auto home = test::homeInstallingThisProgram(root);
    test::CopyHelperProcess outside(runtime, root / "data", home);
    ASSERT_TRUE(outside.waitFor("copy running\n"));

    // The record of the real process is needed here: being installed and superseding others are
    // both decided by the path of the running program.
    const auto self = CopyRecord::thisProcess(root / "data");
    ASSERT_TRUE(self);
    auto scheduler = std::make_shared<ManualScheduler>();
    RunningCopies copies({*self, home.string(), std::make_shared<CopyFolder>(runtime, *self),
                          ProcessTable::live(), scheduler, scheduler->clock()});
    ASSERT_TRUE(copies.isInstalled());
    ASSERT_EQ(copies.superseded().size(), 1u);

    Log::Capture log;
    std::optional<bool> stopped;
    // The first request to give way goes out at once. The clock stands still after that, so the
    // helper's end answers that one request, and the 60 s can't run out.
    auto task = copies.stopSuperseded(60).then([&](bool any) { stopped = any; });
    ASSERT_TRUE(outside.waitForEnd());
    EXPECT_EQ(outside.process.exitCode(), 0);
    EXPECT_NE(outside.output.find(
                  "host-app: an installed copy started — this copy outside Applications quits\n"),
              std::string::npos);

    // One step of 0.2 s lets the waiting task look again and find the helper gone. The answer is
    // still true, because it tells whether there was a copy at the start.
    scheduler->advance(RunningCopies::pollInterval);
    EXPECT_EQ(stopped, true);
    // No such line means the helper left by itself and was not sent the stop signal.
    EXPECT_FALSE(log.contains("stopping it"));
}

} // namespace
} // namespace orvanta
