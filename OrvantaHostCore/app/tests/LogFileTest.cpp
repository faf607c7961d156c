#include "OrvantaHostCore/app/LogFile.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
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
