#include "OrvantaHostCore/app/LogFile.h"

#include "OrvantaKit/support/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta::LogFile {

void rotate(const std::filesystem::path& folder) {
    std::error_code error;
    const auto log = folder / name;
    const auto size = std::filesystem::file_size(log, error);
    if (error || size < rotationSize)
        return;
    const auto previous = folder / previousName;
    std::filesystem::remove(previous, error);
    std::filesystem::rename(log, previous, error);
}

int open(const std::filesystem::path& folder) {
    try {
        createPrivateFolders(folder);
    } catch (const std::system_error&) {
        return -1;
    }
    rotate(folder);
    // A link, or anything but a regular file of ours, would send the host's lines elsewhere.
    const int fd =
        ::open((folder / name).c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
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

} // namespace orvanta::LogFile
