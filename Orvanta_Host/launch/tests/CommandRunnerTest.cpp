/*
 * Runs real programs through CommandRunner::live() and checks what a caller gets back: an exit
 * status with the standard output, or no status and a failure text. One test first changes the
 * signal state of the test process, since a child inherits blocked and ignored signals through
 * fork and exec unless the runner resets them. The last two compare the elapsed time with a bound,
 * which tells a prompt return from one that waited for a sleeping program.
 */
#include "Orvanta_Host/launch/CommandRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <pthread.h>

namespace orvanta {
namespace {

// The host's own signal set-up, undone when the test ends.
class HostSignals {
public:
    // SIGTERM and SIGINT are blocked and SIGPIPE is ignored, so both kinds of inherited state are
    // covered.
    HostSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, &mask_);
        pipe_ = std::signal(SIGPIPE, SIG_IGN);
    }
    ~HostSignals() {
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        std::signal(SIGPIPE, pipe_);
    }

private:
    sigset_t mask_;
    void (*pipe_)(int);
};

// A signal mask from /proc/<pid>/status: bit n-1 stands for signal n.
std::uint64_t maskIn(const std::string& status, const std::string& name) {
    // For "SigBlk" the 16 hex digits begin at + 6 + 2, past the colon and the tab. A missing line
    // gives all ones, so the checks for zero bits fail instead of passing on absent data.
    const auto at = status.find(name + ":\t");
    if (at == std::string::npos)
        return ~0ull;
    return std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
}

TEST(CommandRunner, ChildStartsWithNoSignalBlockedOrIgnored) {
    HostSignals host;
    const auto result = CommandRunner::live()->run("cat", {"/proc/self/status"});
    ASSERT_EQ(result.exitStatus, 0) << result.failure;
    EXPECT_EQ(maskIn(result.output, "SigBlk"), 0u);
    // SIGTERM is 15, so its bit is 1 << 14.
    for (const int signal : {SIGTERM, SIGINT, SIGPIPE})
        EXPECT_EQ(maskIn(result.output, "SigIgn") & (1ull << (signal - 1)), 0u) << signal;
}

TEST(CommandRunner, GivesTheExitStatusAndTheOutput) {
    const auto runner = CommandRunner::live();
    const auto ran = runner->run("sh", {"-c", "echo enabled; echo on stderr >&2; exit 3"});
    EXPECT_EQ(ran.exitStatus, 3);
    EXPECT_EQ(ran.output, "enabled\n");

    const auto missing = runner->run("orvanta-no-such-program", {});
    EXPECT_FALSE(missing.exitStatus);
    EXPECT_FALSE(missing.failure.empty());

    // The shell kills itself, so there is no exit status to report and the signal is named in the
    // failure.
    const auto killed = runner->run("sh", {"-c", "kill -9 $$"});
    EXPECT_FALSE(killed.exitStatus);
    EXPECT_EQ(killed.failure, "ended by signal 9");
}

TEST(CommandRunner, EndsWithTheProgramEvenWhenItLeavesAChildHoldingTheOutput) {
    const auto started = std::chrono::steady_clock::now();
    // The background sleep inherits the shell's output, so reading until end of file would take 3
    // s and miss the bound of 2 s.
    const auto result = CommandRunner::live()->run("sh", {"-c", "sleep 3 & echo started"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "started\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(CommandRunner, KillsAProgramThatRunsPastTheLimit) {
    const auto started = std::chrono::steady_clock::now();
    const auto result = CommandRunner::live(0.2)->run("sleep", {"5"});
    EXPECT_FALSE(result.exitStatus);
    EXPECT_EQ(result.failure, "still running after 0.2 s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

} // namespace
} // namespace orvanta
