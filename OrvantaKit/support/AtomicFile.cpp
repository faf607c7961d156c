/*
 * Replaces a file by building the new content under a random hidden name beside it and renaming
 * that over the target; sharing a folder keeps both on one file system, as rename needs. The order
 * of write, sync, close, rename and folder sync is what carries the change through a crash. A
 * second entry point builds a chain of folders one level at a time.
 */
#include "OrvantaKit/support/AtomicFile.h"

#include "OrvantaKit/wire/Hex.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

// A name clash of 64 random bits is all but impossible; a few tries cover a stray leftover.
constexpr int temporaryNameAttempts = 8;
constexpr std::size_t temporaryNameBytes = 8;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::filesystem::path temporarySibling(const std::filesystem::path& path) {
    Bytes random(temporaryNameBytes);
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        fail(EIO, "no random bytes for a temporary name");
    auto name = "." + path.filename().string() + "." + digestPrefixHex(random) + ".tmp";
    return path.parent_path() / name;
}

void writeAll(int fd, ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One write may take only part: if 6 of 10 bytes go out, the next call starts at offset 6
        // with 4 left.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno, "write");
        done += static_cast<std::size_t>(n);
    }
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(errno, "open folder " + folder.string());
    const int result = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename is then as durable as they make it.
    if (result != 0 && error != EINVAL && error != ENOTSUP)
        fail(error, "sync folder " + folder.string());
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, ByteView bytes, mode_t mode) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < temporaryNameAttempts && fd < 0; ++attempt) {
        temporary = temporarySibling(path);
        // O_EXCL turns a taken name into EEXIST, the one error that earns another try under a
        // fresh name.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            fail(errno, "create " + temporary.string());
    }
    if (fd < 0)
        fail(EEXIST, "create a temporary file beside " + path.string());

    try {
        writeAll(fd, bytes);
        // Synced before the rename, or a crash could leave the new name on disk without its data.
        if (::fsync(fd) != 0)
            fail(errno, "sync " + temporary.string());
        const int closed = ::close(fd);
        // Cleared even when close failed, so the handler can't close a number another thread may
        // have been given since.
        fd = -1;
        if (closed != 0)
            fail(errno, "close " + temporary.string());
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            fail(errno, "rename over " + path.string());
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

void createPrivateFolders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        // For a/b/c this makes a, a/b, then a/b/c. EEXIST also covers a plain file in the way, so
        // the end result is checked below.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        fail(errno, "create folder " + partial.string());
    }
    if (!std::filesystem::is_directory(folder))
        fail(ENOTDIR, folder.string());
}

} // namespace orvanta
