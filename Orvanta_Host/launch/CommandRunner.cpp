/*
 * Starts a program with its standard output on a pipe, gathers that output and reports either an
 * exit status or a reason for having none. The run method prepares the pipe and the child's
 * descriptors and signals, spawns it, and hands the pid and the read end to collect. That method
 * waits on the pipe and on a pidfd under one deadline, kills a program that overruns, and reaps
 * the child on every path. The call blocks its thread throughout.
 */
#include "Orvanta_Host/launch/CommandRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace orvanta {
namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Setting the value to -1 makes a second reset harmless, so a descriptor closed early is not
    // closed again by the destructor, when its number may belong to something else.
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class LiveRunner final : public CommandRunner {
public:
    explicit LiveRunner(double limit) : limit_(limit) {}

    CommandResult run(const std::string& program,
                      const std::vector<std::string>& arguments) override {
        CommandResult result;
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            result.failure = "no pipe: " + errnoText(errno);
            return result;
        }
        Descriptor readEnd(pipeFds[0]);
        Descriptor writeEnd(pipeFds[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The pipe's descriptors are close-on-exec, but the duplicate made on 1 is not, so the
        // child keeps just its standard output.
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        // Without these flags the mask and the default actions set above would be ignored by the
        // spawn.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        pid_t pid = -1;
        const int spawned =
            ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The parent's write end has to be closed before reading: while it is open the pipe never
        // reports its end, even after the child has gone.
        writeEnd.reset();
        // posix_spawnp returns the error number itself and does not report through errno. No child
        // exists on this path, so there is nothing to reap.
        if (spawned != 0) {
            result.failure = errnoText(spawned);
            return result;
        }
        collect(pid, readEnd.get(), result);
        return result;
    }

private:
    // Reads the output until the program ends or the limit passes, then reaps it.
    void collect(pid_t pid, int output, CommandResult& result) {
        using Steady = std::chrono::steady_clock;
        // A fixed point on the steady clock keeps the limit for the whole run, however often poll
        // wakes up. A limit of 1.5 gives 1500 ms in total, not per wait.
        const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                                  std::chrono::duration<double>(limit_));
        // Readable once the program has ended, so a program that hands its output on to one
        // that outlives it is still seen to end.
        Descriptor ending(::pidfd_open(pid, 0));
        bool outputOpen = true;
        bool ended = false;
        // With a pidfd the loop goes on after the output closes, until the program itself ends.
        // Without one, the closing of the output is the last thing that can be watched.
        while (!ended && (outputOpen || ending.get() >= 0)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
            if (left.count() <= 0)
                break;
            std::vector<pollfd> watched;
            if (outputOpen)
                watched.push_back({output, POLLIN, 0});
            if (ending.get() >= 0)
                watched.push_back({ending.get(), POLLIN, 0});
            const int ready =
                ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                break;
            for (const auto& one : watched) {
                if (one.fd == output && one.revents != 0)
                    outputOpen = readSome(output, result.output);
                if (one.fd == ending.get() && one.revents != 0)
                    ended = true;
            }
        }
        // Without a pidfd the end of the output stands for the end of the program.
        if (ending.get() < 0 && !outputOpen)
            ended = true;
        // Output may still sit in the pipe when the pidfd reports the end. The pipe is made
        // non-blocking first, because a process that inherited the write end could keep it open
        // and a blocking read would then hang.
        if (ended) {
            ::fcntl(output, F_SETFL, O_NONBLOCK);
            while (readSome(output, result.output)) {
            }
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            result.failure = "still running after " + secondsText(limit_) + " s";
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // The failure text already names the limit; reading the status here would replace it with
        // the signal that the kill above caused.
        if (!ended)
            return;
        if (WIFEXITED(status)) {
            result.exitStatus = WEXITSTATUS(status);
            return;
        }
        result.failure = "ended by signal " + std::to_string(WTERMSIG(status));
    }

    // Appends what the pipe holds; false once it is closed or holds nothing more for now.
    static bool readSome(int fd, std::string& into) {
        char buffer[4096];
        errno = 0;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read counts as still open, so the caller tries again.
        if (n < 0)
            return errno == EINTR;
        if (n == 0)
            return false;
        // Reading goes on past the cap so that the child does not stall on a full pipe. With 65000
        // bytes held, room is 536, so a 4096-byte read adds 536 and later reads add nothing.
        const std::size_t room = largestOutput - std::min(into.size(), largestOutput);
        into.append(buffer, std::min(static_cast<std::size_t>(n), room));
        return true;
    }

    static std::string secondsText(double seconds) {
        char text[32];
        // The shortest form is used, so 10.0 reads as "10" and 0.5 as "0.5".
        std::snprintf(text, sizeof text, "%g", seconds);
        return text;
    }

    double limit_;
};

} // namespace

std::shared_ptr<CommandRunner> CommandRunner::live(double limitSeconds) {
    return std::make_shared<LiveRunner>(limitSeconds);
}

} // namespace orvanta
