/*
 * Runs real pipes with a reader thread behind them. The pipe tests hold a duplicate of the write
 * end, as redirected output would, and check what reaches the log function or that nobody is left
 * waiting. Work that could block runs in `std::async` with a time limit on the wait. `startedLine`
 * is checked on its own, without a pipe.
 */
#include "OrvantaHostCore/app/LogPipe.h"
#include "OrvantaHostCore/runtime/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

// A write may take only part of the text, so the loop goes on from `done` until all of it is in.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

TEST(LogPipe, EveryLineWrittenBeforeTheFinishReachesTheLogStamped) {
    std::mutex lock;
    std::vector<std::string> written;
    auto pipe = LogPipe::open(std::make_shared<ManualClock>(), [&](std::string_view line) {
        std::lock_guard guard(lock);
        written.emplace_back(line);
        return true;
    });
    ASSERT_TRUE(pipe);
    // The way standard output reaches it: through a copy of the write end.
    const int out = ::dup(pipe->writeEnd());
    writeAll(out, "first\nsecond half");
    writeAll(out, " and its end\n");
    for (int i = 0; i < 1000; ++i)
        writeAll(out, "line " + std::to_string(i) + "\n");
    ::close(out);
    pipe->finish();

    // Read without the mutex, because `finish` has waited for the reader to stop. The count is
    // "first", the line joined from two writes, and 1000 numbered lines: 1002.
    ASSERT_EQ(written.size(), 1002u);
    const std::string stamp = LogStamper::stamp(ManualClock().now()) + " ";
    EXPECT_EQ(written[0], stamp + "first\n");
    EXPECT_EQ(written[1], stamp + "second half and its end\n");
    EXPECT_EQ(written.back(), stamp + "line 999\n");
}

TEST(LogPipe, AFailingLogNeverHoldsAWriterUp) {
    auto pipe = LogPipe::open(Clock::live(), [](std::string_view) { return false; });
    ASSERT_TRUE(pipe);
    const int out = ::dup(pipe->writeEnd());
    // Far more than a pipe holds: a reader that stopped would leave the writer blocked.
    auto writer = std::async(std::launch::async, [out] {
        // 1023 characters and a line feed make 1024 bytes, so 1024 such lines are one mebibyte.
        const std::string line(1023, 'x');
        for (int i = 0; i < 1024; ++i)
            writeAll(out, line + "\n");
        ::close(out);
    });
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    pipe->finish();
}

TEST(LogPipe, AWriterThatOutlivesTheFinishDoesNotHoldItUp) {
    auto pipe = LogPipe::open(Clock::live(), [](std::string_view) { return true; });
    ASSERT_TRUE(pipe);
    // As a child process that inherited standard output would.
    const int lingering = ::dup(pipe->writeEnd());
    // `lingering` stays open during the wait, so the pipe can't reach end of file; `finish` has to
    // return without it.
    auto finished = std::async(std::launch::async, [&] { pipe->finish(); });
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ::close(lingering);
}

TEST(LogPipe, TheStartedLineTellsTheTimeInUtcThePidAndTheBuild) {
    const Date when = Date(std::chrono::seconds(1'740'820'502)); // 2025-03-01 09:15:02 UTC
    EXPECT_EQ(startedLine(when, 4242, "0.1, 3f2a91c-dirty main"),
              "host-app: started 2025-03-01 09:15:02 +0000 pid 4242, build 0.1, 3f2a91c-dirty "
              "main");
}

} // namespace
} // namespace orvanta
