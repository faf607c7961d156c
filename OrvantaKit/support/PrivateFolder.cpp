#include "OrvantaKit/support/PrivateFolder.h"

#include "OrvantaKit/support/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

// Write access for the group or for others: they could add, remove or rename entries.
constexpr mode_t writableByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t ownerOnly = 0700;

[[noreturn]] void failWith(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What is wrong with an entry the host reads, by its own status; none for a regular file of ours.
std::optional<std::string> fileProblem(const struct stat& info) {
    if (S_ISLNK(info.st_mode))
        return "a symbolic link";
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_uid != ::geteuid())
        return "owned by another user (uid " + std::to_string(info.st_uid) + ")";
    return std::nullopt;
}

// What is wrong with the folders above `folder`: one that another user (root aside) owns, or that
// others may write in without the sticky bit, lets them rename the folder away after it was
// checked and put one of theirs in its place. Links on the way are followed to the folders they
// name, whose own parents are what matters.
std::optional<std::string> ancestorProblem(const std::filesystem::path& folder) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(folder, error);
    if (error)
        return "can't be placed (" + error.message() + ")";
    const auto resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error)
        return "can't be placed (" + error.message() + ")";
    for (auto above = resolved.parent_path(); !above.empty(); above = above.parent_path()) {
        struct stat info {};
        if (::stat(above.c_str(), &info) == 0) {
            if (info.st_uid != ::geteuid() && info.st_uid != 0)
                return "lies in " + above.string() + ", which belongs to another user (uid " +
                       std::to_string(info.st_uid) + ")";
            if ((info.st_mode & writableByOthers) != 0 && (info.st_mode & S_ISVTX) == 0)
                return "lies in " + above.string() + ", which other users can change (mode " +
                       octal(info.st_mode) + ")";
        }
        if (above == above.root_path())
            break;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> PrivateFolder::secure(const std::filesystem::path& folder) {
    // Before anything is made in them.
    if (const auto problem = ancestorProblem(folder))
        return problem;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        try {
            createPrivateFolders(folder);
        } catch (const std::system_error& error) {
            return std::string(cannotBeMade) + " (" + error.code().message() + ")";
        }
    }
    if (::lstat(folder.c_str(), &info) != 0)
        return "can't be read (" + std::generic_category().message(errno) + ")";
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    if (info.st_uid != ::geteuid())
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & writableByOthers) != 0)
        return "can be changed by other users (mode " + octal(info.st_mode) + ")";
    if ((info.st_mode & 07777) != ownerOnly && ::chmod(folder.c_str(), ownerOnly) != 0)
        return "can't be made private (" + std::generic_category().message(errno) + ")";
    return std::nullopt;
}

std::optional<std::string> PrivateFolder::checkEntries(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0)
            continue; // gone since the listing
        if (const auto problem = fileProblem(info))
            return "holds " + entry.path().filename().string() + ", " + *problem;
    }
    if (error && error != std::errc::no_such_file_or_directory)
        return "can't be listed (" + error.message() + ")";
    return std::nullopt;
}

Bytes PrivateFolder::readOwnFile(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        failWith(errno, "open " + path.string());
    struct stat info {};
    int refusal = 0;
    if (::fstat(fd, &info) != 0)
        refusal = errno;
    else if (S_ISDIR(info.st_mode))
        refusal = EISDIR;
    else if (!S_ISREG(info.st_mode))
        refusal = EINVAL;
    else if (info.st_uid != ::geteuid())
        refusal = EPERM;
    else if (static_cast<std::uint64_t>(info.st_size) > limit)
        refusal = EFBIG;
    if (refusal != 0) {
        ::close(fd);
        failWith(refusal, path.string());
    }
    Bytes bytes;
    std::uint8_t chunk[65'536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > limit) {
            const int error = got < 0 ? errno : EFBIG;
            ::close(fd);
            failWith(error, "read " + path.string());
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    return bytes;
}

} // namespace orvanta
