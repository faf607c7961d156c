#include "OrvantaHostCore/app/LogPipe.h"

#include "OrvantaHostCore/app/HeldLines.h"
#include "OrvantaHostCore/app/LogFile.h"
#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaKit/support/Log.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace orvanta {

namespace {

// One read takes what a pipe holds at most at once.
constexpr std::size_t chunkSize = 64 * 1024;

} // namespace

LogPipe::LogPipe(int readEnd, int writeEnd, int wake)
    : readEnd_(readEnd), writeEnd_(writeEnd), wake_(wake) {}

std::unique_ptr<LogPipe> LogPipe::open(std::shared_ptr<Clock> clock, LogStamper::Write write) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    std::unique_ptr<LogPipe> pipe(new LogPipe(ends[0], ends[1], wake));
    if (wake < 0)
        return nullptr; // the destructor closes both ends
    try {
        pipe->reader_ = std::thread(&LogPipe::drain, pipe.get(),
                                    LogStamper(std::move(clock), std::move(write)));
    } catch (const std::system_error&) {
        return nullptr; // the destructor closes both ends
    }
    return pipe;
}

LogPipe::~LogPipe() {
    finish();
    if (readEnd_ >= 0)
        ::close(readEnd_);
    if (wake_ >= 0)
        ::close(wake_);
}

void LogPipe::finish() {
    if (writeEnd_ >= 0) {
        ::close(writeEnd_);
        writeEnd_ = -1;
    }
    stopping_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }
    if (reader_.joinable())
        reader_.join();
}

void LogPipe::drain(LogStamper stamper) {
    char buffer[chunkSize];
    for (;;) {
        pollfd ready[2] = {{readEnd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Asked before polling: whatever is in the pipe once the stop is asked for was written
        // before it, and the poll below still sees it. Woken for the stop, the next turn takes
        // what is left without waiting.
        const bool last = stopping_;
        const int polled = ::poll(ready, last ? 1 : 2, last ? 0 : -1);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return;
        if ((ready[0].revents & POLLIN) == 0) {
            if (last || (ready[0].revents & (POLLHUP | POLLERR)) != 0)
                return;
            continue;
        }
        const ssize_t got = ::read(readEnd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        // A line the file refuses is dropped inside: the pipe must keep draining, or every writer
        // in the process stops once it is full.
        stamper.take(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

std::filesystem::path defaultLogFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::filesystem::path(state) / "Orvanta Host";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/") / ".local" / "state" /
           "Orvanta Host";
}

std::string startedLine(Date now, long pid, const std::string& build) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return "host-app: started " + std::string(when) + " pid " + std::to_string(pid) + ", build " +
           build;
}

std::unique_ptr<LogPipe> redirectOutputToLogFile(const std::filesystem::path& folder,
                                                 const std::string& build, const HeldLines* held) {
    const int log = LogFile::open(folder);
    if (log < 0) {
        for (const auto& line : held ? held->lines() : std::vector<std::string>{})
            Log::line(line);
        return nullptr;
    }
    // Written before the reader starts, so they come first, with the stamps of when they were
    // said.
    const Date began = held ? held->began() : Clock::live()->now();
    std::string first = LogStamper::stamp(began) + " " +
                        startedLine(began, static_cast<long>(::getpid()), build) + "\n";
    if (held)
        first += held->stamped();
    LogStamper::toDescriptor(log)(first);
    // The log's descriptor stays open for the rest of the run: the reader writes to it until the
    // process ends.
    auto pipe = LogPipe::open(Clock::live(), LogStamper::toDescriptor(log));
    if (!pipe) {
        ::close(log);
        return nullptr;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(pipe->writeEnd(), STDOUT_FILENO);
    ::dup2(pipe->writeEnd(), STDERR_FILENO);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return pipe;
}

void finishLogging(std::unique_ptr<LogPipe> pipe) {
    if (!pipe)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    pipe->finish();
}

} // namespace orvanta
