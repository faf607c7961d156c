#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace orvanta {

// What identifies a running process beyond its pid, which the system hands out again once a
// process has ended.
struct ProcessFacts {
    uid_t uid = 0; // the real user id
    // Clock ticks from boot to the process's start: with the pid, unique for the boot.
    std::uint64_t startTime = 0;
    std::string executable;
};

// The system's processes, as far as the single-copy check reaches them: their facts, and
// stopping one without hitting a stranger that took over its pid. Tests replace it. Main thread.
class ProcessTable {
public:
    // One process held by a pidfd: a signal sent through it reaches that process or none, never
    // a later one with the same pid.
    class Pinned {
    public:
        virtual ~Pinned() = default;
        // Sends SIGKILL; an error when it could not be sent.
        virtual std::error_code kill() = 0;
    };

    virtual ~ProcessTable() = default;

    // None when no such process runs or its facts can't be read.
    virtual std::optional<ProcessFacts> facts(pid_t pid) = 0;
    // None, with the error, when the process can't be held (it has ended, or it isn't ours).
    virtual std::unique_ptr<Pinned> pin(pid_t pid, std::error_code& error) = 0;

    // /proc and pidfds.
    static std::shared_ptr<ProcessTable> live();

    // The start time in the text of /proc/<pid>/stat; none when the text doesn't hold one.
    static std::optional<std::uint64_t> startTimeIn(std::string_view stat);
};

} // namespace orvanta
