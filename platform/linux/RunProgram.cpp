/*
 * Starts a program with its output on a pipe, collects that output, then waits for the program to
 * exit. One deadline, set after the start, covers both the reading and the waiting. Each way out
 * closes the pipe's read end, and once the program has started, a failure goes through endProgram
 * so that no process is left behind.
 */
#include "platform/linux/RunProgram.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;

// How often an ended output is checked for the program's exit.
constexpr auto exitPoll = std::chrono::milliseconds(5);

std::string errorText(int error) {
    return std::strerror(error);
}

// Kills the program when it is still running and reaps it.
void endProgram(pid_t pid) {
    ::kill(pid, SIGKILL);
    // Waiting after the kill reaps the process, which would otherwise stay as a zombie; a signal
    // may interrupt the wait, so it is repeated.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string secondsText(double seconds) {
    // to_string prints six decimals: 2.5 becomes "2.500000" and is cut to "2.5"; 10 is cut to
    // "10." and then loses its point.
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      std::size_t largestOutput, double seconds) {
    int pipe[2];
    // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 puts on descriptor
    // 1 doesn't inherit the flag and stays open.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {std::nullopt, errorText(errno)};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno.
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next: while it stayed open, read would never report the end
    // of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        return {std::nullopt, errorText(spawned)};
    }

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    const std::string late = "no answer within " + secondsText(seconds) + " s";
    std::string output;
    char buffer[16384];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Less than a whole millisecond left rounds to 0 and counts as late. This also keeps a
        // negative timeout, which means wait forever, away from poll.
        if (left.count() <= 0) {
            ::close(pipe[0]);
            endProgram(pid);
            return {std::nullopt, late};
        }
        pollfd wait{pipe[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // On a timeout the check at the top of the loop ends the run.
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved first, because close and the calls in endProgram may change errno.
            const int error = errno;
            ::close(pipe[0]);
            endProgram(pid);
            return {std::nullopt, errorText(error)};
        }
        if (got == 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
        // Exactly largestOutput bytes still pass. The check follows the append, so the text can
        // briefly exceed the limit by up to one buffer.
        if (output.size() > largestOutput) {
            ::close(pipe[0]);
            endProgram(pid);
            return {std::nullopt,
                    "more than " + std::to_string(largestOutput) + " bytes of output"};
        }
    }
    ::close(pipe[0]);

    // The output ended; the program still has until the deadline to exit.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // waitpid gives 0 while the program still runs. An error other than EINTR means there is
        // nothing left to wait for, and the output, already complete, is returned.
        if (done == pid || (done < 0 && errno != EINTR))
            return {std::move(output), ""};
        if (Clock::now() >= deadline) {
            endProgram(pid);
            return {std::nullopt, late};
        }
        std::this_thread::sleep_for(exitPoll);
    }
}

} // namespace orvanta
