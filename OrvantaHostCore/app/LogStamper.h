#pragma once

#include "OrvantaHostCore/runtime/Clock.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvanta {

// Cuts what the process writes to its standard output and error into lines and hands each one
// whole to the log file behind a stamp of the minute, second and millisecond it was written, so
// lines from any thread or library read alike. One per process, owned by the thread that drains
// the log pipe and touched only there.
class LogStamper {
public:
    // Writes one stamped line; false when it could not be written.
    using Write = std::function<bool(std::string_view)>;

    LogStamper(std::shared_ptr<Clock> clock, Write write);

    // Takes the bytes the pipe gave (possibly none) and writes every line they complete. A line
    // that cannot be written is dropped: the pipe must keep draining, or every writer blocks once
    // it is full.
    void take(std::string_view chunk);

    // "07:32.415": minutes, seconds and milliseconds past the hour in the local time zone.
    static std::string stamp(Date date);
    // Writes all of a line to the descriptor, through short writes and interruptions.
    static Write toDescriptor(int fd);

private:
    std::shared_ptr<Clock> clock_;
    Write write_;
    // Bytes read after the last line feed.
    std::string partial_;
};

} // namespace orvanta
