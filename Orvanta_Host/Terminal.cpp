#include "Orvanta_Host/Terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvanta {

Terminal::Terminal() {
    if (::isatty(STDERR_FILENO) != 0)
        fd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
}

Terminal::~Terminal() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Terminal::say(std::string_view text) const {
    if (fd_ >= 0)
        writeLine(fd_, std::string(programPrefix) + std::string(text));
}

void Terminal::writeLine(int fd, std::string_view text) {
    const std::string whole = std::string(text) + "\n";
    std::size_t written = 0;
    while (written < whole.size()) {
        const ssize_t n = ::write(fd, whole.data() + written, whole.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

std::string Terminal::line(std::string_view logLine) {
    for (const std::string_view part : {"host-app: ", "host: "}) {
        if (logLine.starts_with(part)) {
            logLine.remove_prefix(part.size());
            break;
        }
    }
    return std::string(programPrefix) + std::string(logLine);
}

} // namespace orvanta
