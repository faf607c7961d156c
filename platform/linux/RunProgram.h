#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// What running a program gave: its standard output when it ran to its end within the limits,
// otherwise why not.
struct ProgramRun {
    std::optional<std::string> output;
    std::string failure;
};

// Runs a program (no shell) with its standard input and error on the null device, reading its
// standard output while it runs. A program that does not end within `seconds`, or writes more
// than `largestOutput` bytes, is killed and counts as failed, so no program holds its caller
// longer than the limit. Its exit status is not looked at. Any thread; blocks the caller.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      std::size_t largestOutput, double seconds);

} // namespace orvanta
