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

// Makes the folder (0700) if needed and opens the log for appending, creating it empty, never
// through a link. The descriptor holds a lock on the log for as long as it (or a copy of it) is
// open: a log that has reached `rotationSize` is moved to the previous log's place, replacing
// that one, and a new one begun, only by a host that gets that lock. One that another running
// host holds (a copy on a data folder of its own shares the log folder, a refused start writes
// its line) is appended to as it is, so the running host never goes on writing into a log moved
// aside. Answers the descriptor, or -1 when the log cannot be opened or is not a regular file of
// this user: the host then runs without one.
int open(const std::filesystem::path& folder);

} // namespace LogFile

} // namespace orvanta
