/*
 * Lets the running copies of the host find one another, exchange notices and keep to one copy per
 * data folder. A copy registers by binding a datagram socket and then publishing a locked record
 * file; others list the records, and a free lock tells them that the owner has gone. Notices and
 * answers are short fixed texts sent between those sockets, read either by polling showAnswer or
 * through the watch that listen returns. The data folder's lock is separate and works without any
 * registration. Both locks are flocks, which the system releases when the descriptor closes, so a
 * crash leaves no lock behind.
 */
#include "Orvanta_Host/launch/CopyFolder.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "Orvanta_Host/launch/ProcessTable.h"

#include <QSocketNotifier>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view recordSuffix = ".copy";
constexpr std::string_view socketSuffix = ".notice";
constexpr int recordFields = 4;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The start time tells apart two processes that were given the same pid at different times. Pid
// 4120 started at 98765 gives "4120-98765", hence "4120-98765.copy" for the record and
// "4120-98765.notice" for the socket.
std::string nameOf(const CopyRecord& copy) {
    return std::to_string(copy.pid) + "-" + std::to_string(copy.startTime);
}

std::string recordBytes(const CopyRecord& copy) {
    std::string bytes;
    // The order of the fields is the file format: parseRecord reads them back by position.
    for (const std::string& field : {std::to_string(copy.pid), std::to_string(copy.startTime),
                                     copy.executable, copy.dataFolder}) {
        bytes += field;
        bytes += '\0';
    }
    return bytes;
}

template <typename Number> std::optional<Number> numberIn(const std::string& text) {
    Number value{};
    const auto [at, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that doesn't fit and still reports success, so the
    // end position is checked as well: "12x" is refused, not read as 12. A value too large for the
    // type is refused through the error code.
    if (text.empty() || failure != std::errc() || at != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Fields end with a NUL each: no path can hold one.
std::optional<CopyRecord> parseRecord(const std::string& bytes) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        const auto end = bytes.find('\0', begin);
        // Bytes after the last NUL mean that the record was cut short or isn't one, so the whole
        // of it is refused.
        if (end == std::string::npos)
            return std::nullopt;
        fields.push_back(bytes.substr(begin, end - begin));
        begin = end + 1;
    }
    if (fields.size() != recordFields)
        return std::nullopt;
    const auto pid = numberIn<pid_t>(fields[0]);
    const auto start = numberIn<std::uint64_t>(fields[1]);
    if (!pid || *pid <= 0 || !start || fields[2].empty() || fields[3].empty())
        return std::nullopt;
    return CopyRecord{*pid, *start, fields[2], fields[3]};
}

std::optional<sockaddr_un> socketAddress(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path must leave room for its closing NUL. With the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 do not.
    if (text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so each round continues from where the last one
        // stopped.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno, "write the copy record");
        done += static_cast<std::size_t>(n);
    }
}

// What the datagrams waiting on `fd` hold; takes them all.
struct Heard {
    bool giveWay = false;
    // The sockets of the copies that asked this one to show itself.
    std::vector<sockaddr_un> askers;
    // None when no answer was among the datagrams; if several were, the last one read counts.
    std::optional<bool> shown;
};

// Reads until the socket has nothing left, so one wake-up handles everything that has arrived. A
// datagram counts only if its whole text equals a known notice; anything else is taken and
// ignored.
Heard drainNotices(int fd) {
    Heard heard;
    char buffer[256];
    for (;;) {
        sockaddr_un from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return heard;
        const std::string_view text(buffer, static_cast<std::size_t>(n));
        if (text == CopyFolder::notice)
            heard.giveWay = true;
        // An asker without a name of its own can't be answered.
        const bool named = length > offsetof(sockaddr_un, sun_path) + 1 && from.sun_path[0] != '\0';
        if (text == CopyFolder::showNotice && named)
            heard.askers.push_back(from);
        if (text == CopyFolder::shownAnswer)
            heard.shown = true;
        if (text == CopyFolder::notShownAnswer)
            heard.shown = false;
    }
}

// The names of unreadable records already logged, so a poll every 0.2 s logs each once.
std::set<std::string>& loggedUnreadable() {
    static std::set<std::string> names;
    return names;
}

} // namespace

std::optional<CopyRecord> CopyRecord::thisProcess(const fs::path& dataFolder) {
    // The facts come from the process table, the start time among them, so that a record names
    // this very process and not just its pid.
    const auto facts = ProcessTable::live()->facts(::getpid());
    if (!facts)
        return std::nullopt;
    std::error_code error;
    // Links are resolved for the part of the path that exists, so a data folder that hasn't been
    // created yet still gets a usable path. If that fails, the path is only tidied as text.
    fs::path resolved = fs::weakly_canonical(fs::absolute(dataFolder, error), error);
    if (error)
        resolved = dataFolder.lexically_normal();
    return CopyRecord{::getpid(), facts->startTime, facts->executable, resolved.string()};
}

CopyFolder::CopyFolder(fs::path folder, CopyRecord self)
    : folder_(std::move(folder)), name_(nameOf(self)) {
    createPrivateFolders(folder_);
    // lstat doesn't follow a link, so a symbolic link in the folder's place fails the directory
    // test. The mask 077 covers group and others: mode 0700 passes, while 0750 leaves 050 and is
    // refused.
    struct stat facts {};
    if (::lstat(folder_.c_str(), &facts) != 0)
        fail(errno, "look at " + folder_.string());
    // Another user's folder, or one others may write in, could hold forged records.
    if (!S_ISDIR(facts.st_mode) || facts.st_uid != ::geteuid() || (facts.st_mode & 077) != 0)
        fail(EACCES, folder_.string() + " is not private to this user");

    const fs::path socketPath = folder_ / (name_ + std::string(socketSuffix));
    const auto address = socketAddress(socketPath);
    if (!address)
        Log::line("host-app: can't take the give-way notice: the path " + socketPath.string() +
                  " is too long for a socket");
    // The socket is bound before the record is published, so a copy found through its record can
    // already be sent notices. An old socket file is removed first because bind refuses a path
    // that exists. Without a socket the copy still registers, but hears nothing.
    if (address) {
        ::unlink(socketPath.c_str());
        noticeFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (noticeFd_ >= 0 &&
            ::bind(noticeFd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
            Log::line("host-app: can't take the give-way notice at " + socketPath.string() + ": " +
                      std::strerror(errno));
            ::close(noticeFd_);
            noticeFd_ = -1;
        }
    }

    // The record is written and locked under a hidden name, then renamed into place, so a record
    // is never seen unlocked or half written. Readers leave hidden names alone.
    const fs::path record = folder_ / (name_ + std::string(recordSuffix));
    const fs::path hidden = folder_ / ("." + name_ + std::string(recordSuffix));
    ::unlink(hidden.c_str());
    const int fd =
        ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    try {
        if (fd < 0)
            fail(errno, "create " + hidden.string());
        // The lock belongs to the open file and not to its name, so it survives the rename below.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            fail(errno, "lock " + hidden.string());
        writeAll(fd, recordBytes(self));
        if (::rename(hidden.c_str(), record.c_str()) != 0)
            fail(errno, "rename " + hidden.string());
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(hidden.c_str());
        // A constructor that throws gets no destructor call, so the socket and its file have to be
        // cleaned up here.
        if (noticeFd_ >= 0) {
            ::close(noticeFd_);
            ::unlink(socketPath.c_str());
        }
        throw;
    }
    // The descriptor stays open for the object's lifetime, because closing it would release the
    // lock and make the record look abandoned.
    lockFd_ = fd;
}

CopyFolder::~CopyFolder() {
    // Unlinked while still locked, so no reader takes the record for a stale one of a copy that
    // is still here.
    ::unlink((folder_ / (name_ + std::string(recordSuffix))).c_str());
    ::close(lockFd_);
    if (noticeFd_ >= 0) {
        ::unlink((folder_ / (name_ + std::string(socketSuffix))).c_str());
        ::close(noticeFd_);
    }
    if (senderFd_ >= 0)
        ::close(senderFd_);
}

fs::path CopyFolder::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored, since it would mean a different folder for each working
    // directory and the copies would not meet.
    if (runtime != nullptr && fs::path(runtime).is_absolute())
        return fs::path(runtime) / "Orvanta Host";
    return fs::temp_directory_path() / ("orvanta-host-" + std::to_string(::geteuid()));
}

std::vector<CopyRecord> CopyFolder::live() {
    std::vector<CopyRecord> copies;
    std::error_code error;
    // If the folder can't be opened, the error overload yields an empty range, so the result is an
    // empty list and not an exception.
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") || !name.ends_with(recordSuffix))
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A shared lock is refused while the owner holds its exclusive one. This holds for this
        // process's own record too, as the file is opened anew here, so this copy appears in the
        // list. Getting the lock means the owner has ended; its record and socket file are then
        // both removed.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            // Its copy has ended without removing it.
            const std::string stem = name.substr(0, name.size() - recordSuffix.size());
            ::unlink(entry.path().c_str());
            ::unlink((folder_ / (stem + std::string(socketSuffix))).c_str());
            ::close(fd);
            continue;
        }
        // The extra byte reveals an oversized record: 16384 bytes are accepted, while a read that
        // fills 16385 means the file is too long.
        std::string bytes(largestRecord + 1, '\0');
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        const auto copy = n > 0 && static_cast<std::size_t>(n) <= largestRecord
                              ? parseRecord(bytes.substr(0, static_cast<std::size_t>(n)))
                              : std::nullopt;
        if (!copy) {
            // insert reports true only the first time a path is added, which keeps the log to one
            // line for each record.
            if (loggedUnreadable().insert(entry.path().string()).second)
                Log::line("host-app: ignoring the unreadable record " + entry.path().string() +
                          " of a running copy");
            continue;
        }
        copies.push_back(*copy);
    }
    return copies;
}

void CopyFolder::notify(const CopyRecord& copy) {
    const auto address = socketAddress(folder_ / (nameOf(copy) + std::string(socketSuffix)));
    if (!address)
        return;
    // The sending socket is made on first use and kept for later notices. It has no name, which is
    // enough because a give-way notice needs no answer.
    if (senderFd_ < 0)
        senderFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (senderFd_ < 0)
        return;
    ::sendto(senderFd_, notice.data(), notice.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
}

void CopyFolder::askToShow(const CopyRecord& copy) {
    // Sent from this copy's own socket, whose name the other answers to.
    const auto address = socketAddress(folder_ / (nameOf(copy) + std::string(socketSuffix)));
    // Without a socket of its own this copy could not receive the answer, so it does not ask.
    if (!address || noticeFd_ < 0)
        return;
    ::sendto(noticeFd_, showNotice.data(), showNotice.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
}

std::optional<bool> CopyFolder::showAnswer() {
    // Once an answer has come it is kept and the socket is not read again here, so repeated calls
    // agree. Draining takes every waiting datagram, but only the shown answer is used.
    if (!showAnswer_ && noticeFd_ >= 0)
        showAnswer_ = drainNotices(noticeFd_).shown;
    return showAnswer_;
}

namespace {

// Keeps watching the notice socket through a descriptor of its own, so the watch may outlive
// the folder object.
struct NoticeWatch {
    explicit NoticeWatch(int fd) : fd(fd), notifier(fd, QSocketNotifier::Read) {}
    ~NoticeWatch() { ::close(fd); }
    int fd;
    QSocketNotifier notifier;
};

} // namespace

std::shared_ptr<void> CopyFolder::listen(Listeners listeners) {
    if (noticeFd_ < 0)
        return nullptr;
    // The duplicate refers to the same socket, so it goes on receiving after the folder object
    // closes its own descriptor.
    const int fd = ::fcntl(noticeFd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // Notices sent before anyone listened were meant for a copy still deciding whether to run;
    // the sender repeats them while it waits.
    drainNotices(fd);
    auto watch = std::make_shared<NoticeWatch>(fd);
    // The notifier is also the context of the connection, so dropping the returned token destroys
    // it and the listeners are not called any more.
    QObject::connect(&watch->notifier, &QSocketNotifier::activated, &watch->notifier,
                     [fd, listeners = std::move(listeners)] {
                         const auto heard = drainNotices(fd);
                         if (heard.giveWay && listeners.giveWay)
                             listeners.giveWay();
                         if (heard.askers.empty())
                             return;
                         // Shown once for however many starts asked at once.
                         const auto shown =
                             listeners.show ? listeners.show() : std::optional<bool>(false);
                         // None leaves the askers without an answer, whereas a missing show
                         // listener counts as false and is answered with notShownAnswer.
                         if (!shown)
                             return;
                         const auto answer = *shown ? shownAnswer : notShownAnswer;
                         for (const auto& asker : heard.askers)
                             ::sendto(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&asker), sizeof asker);
                     });
    return watch;
}

DataFolderLock::DataFolderLock(const fs::path& dataFolder) : file_(dataFolder / fileName) {}

// Closing releases the lock, but the file stays. If it were removed, one copy could hold the old
// file while another created and locked a new one under the same name.
DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

// May be called repeatedly while another copy holds the lock: the file stays open between
// attempts, and only the lock itself is tried again.
DataFolderLock::State DataFolderLock::take() {
    if (held_)
        return State::taken;
    const auto unusable = [this](const std::string& why) {
        problem_ = file_.string() + ": " + why;
        return State::unusable;
    };
    if (fd_ < 0) {
        fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return unusable(std::strerror(errno));
        // The check looks at the file that was opened, not at its path, so what is checked is
        // exactly what gets locked. On refusal fd_ returns to -1 and the next call opens the file
        // afresh.
        struct stat facts {};
        if (::fstat(fd_, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) {
            ::close(fd_);
            fd_ = -1;
            return unusable("not a regular file of this user");
        }
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return State::taken;
    }
    // A lock held elsewhere is an ordinary result, and an interrupted attempt is reported the same
    // way, so neither sets a problem text.
    if (errno == EWOULDBLOCK || errno == EINTR)
        return State::heldByAnother;
    return unusable(std::strerror(errno));
}

} // namespace orvanta
