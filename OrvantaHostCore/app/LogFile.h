#pragma once

#include <cstdint>
#include <filesystem>

namespace orvanta {

// The log file's place and its one previous generation. Called once at launch, before standard
// output is pointed at the log; any thread.
namespace LogFile {

inline constexpr const char* name = "Orvanta Host.log";
inline constexpr const char* previousName = "Orvanta Host.old.log";
// A log that has grown to this size by launch starts afresh, its lines kept as the previous log:
// the two stay around 10 MB however long the host runs.
inline constexpr std::uintmax_t rotationSize = 5'000'001;

// Moves the folder's log to the previous log's place, replacing that one, when it has reached
// `rotationSize`. Failures are ignored: the launch goes on with whatever log is there.
void rotate(const std::filesystem::path& folder);

// Makes the folder (0700) if needed, rotates, and opens the log for appending, creating it
// empty, never through a link. Answers the descriptor, or -1 when the log cannot be opened or is
// not a regular file of this user: the host then runs without one.
int open(const std::filesystem::path& folder);

} // namespace LogFile

} // namespace orvanta
