/*
 * Turns chunks of output, cut anywhere, into stamped lines. Bytes gather in `partial_` until a
 * line feed completes them, and each completed line goes to `write_` in one call with its stamp in
 * front. The clock is read when a line is completed, not when its first bytes arrive.
 */
#include "OrvantaHostCore/app/LogStamper.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace orvanta {

LogStamper::LogStamper(std::shared_ptr<Clock> clock, Write write)
    : clock_(std::move(clock)), write_(std::move(write)) {}

void LogStamper::take(std::string_view chunk) {
    partial_.append(chunk);
    std::size_t start = 0;
    for (;;) {
        const auto end = partial_.find('\n', start);
        if (end == std::string::npos)
            break;
        const std::string_view line(partial_.data() + start, end + 1 - start);
        write_(stamp(clock_->now()) + " " + std::string(line));
        start = end + 1;
    }
    // Erased once, after the loop, so offsets and views into `partial_` stay valid while lines are
    // cut; "a\nb" leaves "b".
    partial_.erase(0, start);
}

std::string LogStamper::stamp(Date date) {
    const auto since = date.time_since_epoch();
    // Rounds down rather than towards zero, so a time before 1970 still leaves 0 to 999
    // milliseconds: -1 ms is second -1 and 999 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    ::localtime_r(&whole, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d.%03d", local.tm_min, local.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

LogStamper::Write LogStamper::toDescriptor(int fd) {
    return [fd](std::string_view line) {
        while (!line.empty()) {
            const ssize_t wrote = ::write(fd, line.data(), line.size());
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            line.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return true;
    };
}

} // namespace orvanta
