/*
 * Checks runProgram, which runs a program under a limit on output bytes and one on seconds, and
 * gives either its whole output or a failure text. Output collected before a failure is not handed
 * out.
 */
#include "platform/linux/RunProgram.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvanta {
namespace {

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RunProgram, GivesTheWholeOutputOfAProgramThatEnds) {
    // Neither the exit status 3 nor the line on standard error matters: standard output alone is
    // returned.
    const auto run = runProgram("/bin/sh", {"-c", "printf 'a\\nb'; echo gone >&2; exit 3"}, 100, 2);
    EXPECT_EQ(run.output, "a\nb");
}

TEST(RunProgram, AProgramThatCannotStartFails) {
    const auto run = runProgram("/nonexistent/program", {}, 100, 2);
    EXPECT_FALSE(run.output);
    EXPECT_EQ(run.failure, "No such file or directory");
}

TEST(RunProgram, AProgramThatHangsIsKilledAtTheLimit) {
    // The scripts hang silently, after some output, and after closing standard output. The last
    // shows that the end of output is not taken for the end of the program.
    for (const char* script : {"sleep 30", "echo early; exec sleep 30", "exec 1>&-; sleep 30"}) {
        ProgramRun run;
        const double took = secondsOf([&] {
            run = runProgram("/bin/sh", {"-c", script}, 100, 0.3);
        });
        EXPECT_FALSE(run.output) << script;
        EXPECT_EQ(run.failure, "no answer within 0.3 s") << script;
        EXPECT_LT(took, 2.0) << script;
    }
}

TEST(RunProgram, AProgramThatTalksWithoutEndIsCutOff) {
    ProgramRun run;
    const double took = secondsOf([&] {
        // 1024 * 1024 is the 1048576 in the message. `yes` fills that long before 10 seconds pass,
        // so size and not time ends it.
        run = runProgram("/bin/sh", {"-c", "exec yes"}, 1024 * 1024, 10);
    });
    EXPECT_FALSE(run.output);
    EXPECT_EQ(run.failure, "more than 1048576 bytes of output");
    EXPECT_LT(took, 5.0);
}

} // namespace
} // namespace orvanta
