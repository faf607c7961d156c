#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// What running a program gave.
struct CommandResult {
    // The exit status when the program ran to its end; none when it could not start, was killed
    // or ran past the limit.
    std::optional<int> exitStatus;
    std::string output;
    // Why there is no exit status.
    std::string failure;
};

// Runs a program (found on PATH, no shell) and waits for it, giving its standard output. The one
// way the launch code reaches the service manager, so tests replace it. Main thread; blocks.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::string& program,
                              const std::vector<std::string>& arguments) = 0;

    // A service manager's tool answers in well under a second; a hung one must not hold the
    // launch for long, so it is killed after this.
    static constexpr double defaultLimit = 10.0;
    // More output than the launch code reads means something else answered; the rest is dropped.
    static constexpr std::size_t largestOutput = 64 * 1024;

    // Runs real programs. A child starts with no signal blocked and every signal at its default
    // action: the host blocks SIGTERM and SIGINT for its signalfd and ignores SIGPIPE, and a
    // child would otherwise inherit both and shrug off a stop request.
    static std::shared_ptr<CommandRunner> live(double limitSeconds = defaultLimit);
};

} // namespace orvanta
