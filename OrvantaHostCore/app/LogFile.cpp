#include "OrvantaHostCore/app/LogFile.h"

#include "OrvantaKit/support/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta::LogFile {

namespace {

// The folder's log, opened for appending; -1 when it is a link or anything but a regular file
// of this user, which would send the host's lines elsewhere.
int openLog(const std::filesystem::path& log) {
    const int fd = ::open(
        log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // Not blocking was for the open only (a FIFO there would have held it).
    ::fcntl(fd, F_SETFL, O_APPEND);
    return fd;
}

} // namespace

int open(const std::filesystem::path& folder) {
    try {
        createPrivateFolders(folder);
    } catch (const std::system_error&) {
        return -1;
    }
    const auto log = folder / name;
    int fd = openLog(log);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::uintmax_t>(info.st_size) < rotationSize)
        return fd;
    // Failures leave the log where it is: the launch goes on with it.
    std::error_code error;
    const auto previous = folder / previousName;
    std::filesystem::remove(previous, error);
    std::filesystem::rename(log, previous, error);
    if (error)
        return fd;
    const int fresh = openLog(log);
    if (fresh < 0)
        return fd;
    ::close(fd);
    ::flock(fresh, LOCK_EX | LOCK_NB);
    return fresh;
}

} // namespace orvanta::LogFile
