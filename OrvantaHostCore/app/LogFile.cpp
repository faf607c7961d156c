#include "OrvantaHostCore/app/LogFile.h"

#include "OrvantaKit/support/AtomicFile.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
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
    const int fd = openLog(log);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::uintmax_t>(info.st_size) < rotationSize)
        return fd;
    // The fresh log is made and locked under a name of its own, then swapped into the log's
    // place in one step: the log's name never stands empty or unlocked, so a start in between
    // can't make and lock a log of its own there and leave this host without its lock. Failures
    // leave the log where it is: the launch goes on with it.
    std::string fresh = (folder / (std::string(name) + ".XXXXXX")).string();
    const int made = ::mkostemp(fresh.data(), O_APPEND | O_CLOEXEC);
    if (made < 0)
        return fd;
    if (::flock(made, LOCK_EX | LOCK_NB) != 0 ||
        ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, log.c_str(), RENAME_EXCHANGE) != 0) {
        ::unlink(fresh.c_str());
        ::close(made);
        return fd;
    }
    // The temporary name holds the old log now.
    const auto previous = folder / previousName;
    if (::rename(fresh.c_str(), previous.c_str()) != 0)
        ::unlink(fresh.c_str());
    ::close(fd);
    return made;
}

} // namespace orvanta::LogFile
