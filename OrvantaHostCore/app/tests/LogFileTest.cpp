#include "OrvantaHostCore/app/LogFile.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvanta {
namespace {

using testing::modeOf;
using testing::TestFolder;

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A log of `size` bytes that begins with `start`; sparse, so quick to make.
void makeLog(const std::filesystem::path& file, const std::string& start, std::uintmax_t size) {
    std::ofstream(file, std::ios::binary) << start;
    std::filesystem::resize_file(file, size);
}

void append(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

TEST(LogFile, ALogOfFiveMillionBytesIsAppendedToAndOneByteMoreStartsAfresh) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    for (const auto c : {Case{5'000'000, false}, Case{5'000'001, true}}) {
        TestFolder folder;
        const auto log = folder / LogFile::name;
        const auto previous = folder / LogFile::previousName;
        makeLog(log, "current", c.size);
        makeLog(previous, "earlier", 10);

        const int fd = LogFile::open(folder.path());
        ASSERT_GE(fd, 0);
        append(fd, "new line\n");
        if (!c.rotated) {
            EXPECT_EQ(std::filesystem::file_size(log), c.size + 9);
            EXPECT_EQ(contents(log).substr(0, 7), "current");
            EXPECT_EQ(contents(previous).substr(0, 7), "earlier");
            continue;
        }
        EXPECT_EQ(contents(log), "new line\n");
        EXPECT_EQ(std::filesystem::file_size(previous), c.size);
        EXPECT_EQ(contents(previous).substr(0, 7), "current");
    }
}

// Another host writes the log (a copy on a data folder of its own, or a start that is refused
// and says why): the log is appended to where it is, never moved aside from under that host.
TEST(LogFile, ALogAnotherHostHoldsOpenIsAppendedToAndNeverMovedAside) {
    TestFolder folder;
    const auto log = folder / LogFile::name;
    const auto previous = folder / LogFile::previousName;
    makeLog(log, "current", LogFile::rotationSize);
    makeLog(previous, "earlier", 10);
    const int running = LogFile::open(folder.path());
    ASSERT_GE(running, 0);
    // The running host's log is a fresh one now, and grows past the size while it runs.
    makeLog(log, "running", LogFile::rotationSize + 10);

    const int second = LogFile::open(folder.path());
    ASSERT_GE(second, 0);
    append(second, "second\n");
    EXPECT_EQ(contents(log).substr(0, 7), "running");
    EXPECT_EQ(std::filesystem::file_size(log), LogFile::rotationSize + 10 + 7);
    EXPECT_EQ(contents(previous).substr(0, 7), "current");

    // Once it has gone, the next start begins afresh.
    ::close(running);
    const int next = LogFile::open(folder.path());
    ASSERT_GE(next, 0);
    append(next, "next\n");
    EXPECT_EQ(contents(log), "next\n");
    EXPECT_EQ(contents(previous).substr(0, 7), "running");
}

// A second start that opens the log while the first moves it aside must not lock the fresh one
// first: the first host would run on without its lock, and a later start move its log away.
TEST(LogFile, TheHostThatStartsALogAfreshHoldsItsLockAgainstAStartBeside) {
    constexpr int rounds = 200;
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
        TestFolder folder;
        const auto log = folder / LogFile::name;
        makeLog(log, "current", LogFile::rotationSize);
        struct stat before {};
        ASSERT_EQ(::stat(log.c_str(), &before), 0);
        // The other start: it opens the log as soon as the name stands for another file, and
        // locks it if it can.
        std::atomic<bool> done = false;
        std::thread beside([&] {
            while (!done) {
                struct stat now {};
                if (::stat(log.c_str(), &now) == 0 && now.st_ino == before.st_ino)
                    continue;
                const int other =
                    ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) == 0) {
                    while (!done)
                        std::this_thread::yield();
                }
                if (other >= 0)
                    ::close(other);
                return;
            }
        });
        const int fd = LogFile::open(folder.path());
        ASSERT_GE(fd, 0);
        struct stat held {};
        struct stat named {};
        ASSERT_EQ(::fstat(fd, &held), 0);
        ASSERT_EQ(::stat(log.c_str(), &named), 0);
        const int probe = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
        if (held.st_ino != named.st_ino || ::flock(probe, LOCK_EX | LOCK_NB) == 0 ||
            ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            ++lost;
        done = true;
        beside.join();
        ::close(probe);
        ::close(fd);
        char start[7] = {};
        std::ifstream(folder / LogFile::previousName).read(start, sizeof start);
        EXPECT_EQ(std::string(start, sizeof start), "current");
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(folder.path()))
            ++files;
        EXPECT_EQ(files, 2u) << "the log and the previous one, nothing left between";
    }
    EXPECT_EQ(lost, 0) << "of " << rounds;
}

TEST(LogFile, AMissingLogAndFolderAreMadeForTheOwner) {
    TestFolder folder;
    const auto logs = folder / "state" / "Orvanta Host";
    const int fd = LogFile::open(logs);
    ASSERT_GE(fd, 0);
    append(fd, "first\n");
    EXPECT_EQ(contents(logs / LogFile::name), "first\n");
    EXPECT_EQ(modeOf(logs), 0700u);
    EXPECT_EQ(modeOf(logs / LogFile::name), 0600u);
    EXPECT_FALSE(std::filesystem::exists(logs / LogFile::previousName));
}

TEST(LogFile, ALogThatCannotBeOpenedGivesNone) {
    TestFolder folder;
    std::ofstream(folder / "Logs") << "a file where the folder should be";
    EXPECT_EQ(LogFile::open(folder / "Logs"), -1);
    std::filesystem::create_directories(folder / "busy" / LogFile::name);
    EXPECT_EQ(LogFile::open(folder / "busy"), -1);
}

TEST(LogFile, ALinkOrAFifoWhereTheLogShouldBeIsNeverWrittenThrough) {
    TestFolder folder;
    const auto victim = folder / "victim";
    std::ofstream(victim) << "theirs\n";
    const auto linked = folder / "linked";
    std::filesystem::create_directories(linked);
    std::filesystem::create_symlink(victim, linked / LogFile::name);
    EXPECT_EQ(LogFile::open(linked), -1);
    EXPECT_EQ(contents(victim), "theirs\n");

    const auto piped = folder / "piped";
    std::filesystem::create_directories(piped);
    ASSERT_EQ(::mkfifo((piped / LogFile::name).c_str(), 0600), 0);
    EXPECT_EQ(LogFile::open(piped), -1);
}

} // namespace
} // namespace orvanta
