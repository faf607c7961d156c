/*
 * Checks on real processes that a pid leads to the right facts, and that a pinned process can be
 * killed while an ended one can't be reached. The live tests start a sleep child and have to reap
 * it before they expect its pid to be unknown. Reading the start time is tested apart from them,
 * on prepared stat lines.
 */
#include "Orvanta_Host/launch/ProcessTable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvanta {
namespace {

pid_t startSleeper() {
    pid_t pid = -1;
    // posix_spawnp takes pointers to non-const char, hence arrays instead of literals.
    char program[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    return pid;
}

TEST(ProcessTable, FactsNameTheProcessBehindAPid) {
    const auto table = ProcessTable::live();
    const auto self = table->facts(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->uid, ::getuid());
    EXPECT_EQ(self->executable, std::filesystem::read_symlink("/proc/self/exe").string());

    const pid_t child = startSleeper();
    const auto facts = table->facts(child);
    ASSERT_TRUE(facts);
    // Equal is allowed: start times count clock ticks, so two processes started close together can
    // share one.
    EXPECT_GE(facts->startTime, self->startTime);
    EXPECT_NE(facts->executable, self->executable);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // A killed child keeps its pid as a zombie until waitpid reaps it, so this holds only after
    // the wait.
    EXPECT_FALSE(table->facts(child));
}

TEST(ProcessTable, APinnedProcessIsKilledAndAnEndedOneCannotBePinned) {
    const auto table = ProcessTable::live();
    const pid_t child = startSleeper();
    std::error_code error;
    auto pinned = table->pin(child, error);
    ASSERT_TRUE(pinned) << error.message();
    // kill returns an error code, so false means the signal went out.
    EXPECT_FALSE(pinned->kill());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Reaped: the pid names nobody now, and a handle taken before still can't reach a newcomer.
    EXPECT_EQ(pinned->kill(), std::errc::no_such_process);
    EXPECT_FALSE(table->pin(child, error));
    EXPECT_EQ(error, std::errc::no_such_process);
}

TEST(ProcessTable, StartTimeIsReadPastAnyNameTheProcessGaveItself) {
    // The start time is field 22 of a stat line. The pid and the name come before this text, so it
    // is the 20th word here, counted from S: 987654.
    const std::string after = " S 1 1234 1234 0 -1 4194560 1496 0 0 0 12 3 0 0 20 0 1 0 "
                              "987654 12345678 2345 18446744073709551615\n";
    struct Case {
        std::string stat;
        std::optional<std::uint64_t> startTime;
    };
    // A name may hold spaces and parentheses, so the fields count from the last closing one; in
    // the second case the first one would lead to a wrong field. The last three give no value: too
    // few fields, no parentheses, and 98x, which must not pass for 98.
    const Case cases[] = {
        {"4242 (orvanta-host)" + after, 987654},
        {"4242 (a) (b) S 1 2 3)" + after, 987654},
        {"4242 (two words )" + after, 987654},
        {"4242 (orvanta-host) S 1 1234", std::nullopt},
        {"4242 orvanta-host" + after, std::nullopt},
        {"4242 (x) S 1 1234 1234 0 -1 4194560 1496 0 0 0 12 3 0 0 20 0 1 0 98x 1\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessTable::startTimeIn(c.stat), c.startTime) << c.stat;
}

} // namespace
} // namespace orvanta
