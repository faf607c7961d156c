#include "OrvantaKit/support/PrivateFolder.h"

#include "OrvantaKit/support/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Problem = PrivateFolder::Problem;
using Accounts = PrivateFolder::Accounts;

constexpr mode_t ownerOnly = 0700;
// As the kernel counts: a longer chain of links is a loop.
constexpr int mostLinksFollowed = 40;

[[noreturn]] void failWith(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A path as a shell reads it back, for the commands the person is offered.
std::string shellQuoted(const fs::path& path) {
    std::string quoted = "'";
    for (const char c : path.string()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

Problem anotherUsers(const std::string& text, const fs::path& path) {
    return {text, "Make " + path.string() + " yours (sudo chown \"$USER\" " + shellQuoted(path) +
                      "), or move it out of the way."};
}

Problem othersMayWrite(const std::string& text, const fs::path& path) {
    return {text,
            "Make " + path.string() + " writable by you alone: chmod go-w " + shellQuoted(path)};
}

Problem anotherUsersLink(const std::string& text, const fs::path& link) {
    return {text, "Remove the symbolic link " + link.string() + ", which another user made."};
}

Problem unreachable(const std::string& text, const fs::path& path) {
    return {text, "Check that you may make and change " + path.string() + "."};
}

Problem withText(std::string text, Problem problem) {
    problem.text = std::move(text);
    return problem;
}

// Whether users other than the owner may add, remove or rename its entries (or write the file).
bool othersMayChange(const struct stat& info, const Accounts& accounts) {
    if ((info.st_mode & S_IWOTH) != 0)
        return true;
    return (info.st_mode & S_IWGRP) != 0 &&
           !PrivateFolder::isPrivateGroup(info.st_gid, info.st_uid, accounts);
}

bool trustedOwner(uid_t uid) {
    return uid == ::geteuid() || uid == 0;
}

// Where a path leads: the real path of its last part, which may not exist yet (nor the folders
// before it, from the first missing one on).
struct Reached {
    fs::path real;
    bool exists = true;
    // For a path not made yet: the deepest folder on its way that exists, as reached.
    fs::path nearest;
    // The last part was a symbolic link, followed.
    bool throughLink = false;
};

struct Walked {
    Reached reached;
    std::optional<Problem> problem;
};

// What is wrong with `folder` as one the host's folder lies below: one that another user (root
// aside) owns, or that others may change without the sticky bit, lets them swap what lies below it
// after the check.
std::optional<Problem> passageProblem(const fs::path& folder, const struct stat& info,
                                      const Accounts& accounts) {
    if (!trustedOwner(info.st_uid))
        return anotherUsers("lies in " + folder.string() + ", which belongs to another user (uid " +
                                std::to_string(info.st_uid) + ")",
                            folder);
    if (othersMayChange(info, accounts) && (info.st_mode & S_ISVTX) == 0)
        return othersMayWrite("lies in " + folder.string() +
                                  ", which other users can change (mode " + modeText(info.st_mode) +
                                  ")",
                              folder);
    return std::nullopt;
}

// Follows `given` part by part as the kernel does, checking every folder it passes through and
// every link it follows: a link of another user's can be pointed elsewhere by them. The last part
// itself is left to the caller, whose rules for it differ.
Walked walk(const fs::path& given, const Accounts& accounts) {
    std::error_code error;
    const auto absolute = fs::absolute(given, error);
    if (error)
        return {{}, unreachable("can't be placed (" + error.message() + ")", given)};
    std::deque<std::string> parts;
    for (const auto& part : absolute.relative_path())
        parts.push_back(part.string());
    fs::path at = "/";
    Reached reached;
    int followed = 0;
    while (!parts.empty()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) == 0) {
            if (auto problem = passageProblem(at, info, accounts))
                return {{}, std::move(problem)};
        }
        const std::string name = parts.front();
        parts.pop_front();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / name;
        const bool last = parts.empty();
        const int failure = ::lstat(next.c_str(), &info) == 0 ? 0 : errno;
        if (failure != 0 && failure != ENOENT)
            return {
                {},
                unreachable("can't be placed (" + std::generic_category().message(failure) + ")",
                            next)};
        // Missing, or under something that is no folder: making it will tell.
        if (failure == ENOENT || (!last && !S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode))) {
            fs::path rest = next;
            for (const auto& part : parts)
                rest /= part;
            reached.real = rest.lexically_normal();
            reached.exists = false;
            reached.nearest = at;
            return {reached, std::nullopt};
        }
        if (!S_ISLNK(info.st_mode)) {
            if (last) {
                reached.real = next;
                return {reached, std::nullopt};
            }
            at = next;
            continue;
        }
        const std::string owner = "another user (uid " + std::to_string(info.st_uid) + ")";
        if (!trustedOwner(info.st_uid))
            return {{},
                    anotherUsersLink(last ? "is a symbolic link owned by " + owner
                                          : "goes through " + next.string() +
                                                ", a symbolic link owned by " + owner,
                                     next)};
        if (++followed > mostLinksFollowed)
            return {{}, unreachable("can't be placed (too many symbolic links)", next)};
        const auto target = fs::read_symlink(next, error);
        if (error)
            return {{}, unreachable("can't be placed (" + error.message() + ")", next)};
        if (last)
            reached.throughLink = true;
        if (target.is_absolute())
            at = "/";
        std::vector<std::string> expanded;
        for (const auto& part : target.relative_path())
            expanded.push_back(part.string());
        parts.insert(parts.begin(), expanded.begin(), expanded.end());
    }
    // The path named a folder the walk has already passed: the root, or one reached by "..".
    reached.real = at;
    return {reached, std::nullopt};
}

// What is wrong with an entry the host reads, by its own status; none for a regular file of
// ours.
std::optional<std::string> fileProblem(const struct stat& info) {
    if (S_ISLNK(info.st_mode))
        return "a symbolic link";
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_uid != ::geteuid())
        return "owned by another user (uid " + std::to_string(info.st_uid) + ")";
    return std::nullopt;
}

// What is wrong with `nearest`, the deepest folder that exists on the way to the target of `link`
// that is not made yet; none when it is a folder of the user's that no one else can change.
std::optional<Problem> nearestFolderProblem(const fs::path& link, const std::string& holds,
                                            const fs::path& nearest, const Accounts& accounts) {
    const std::string notMade = holds + " to a file not made yet in " + nearest.string();
    const auto change = "Point " + link.string() + " at a file in a folder of yours, or remove it.";
    struct stat info {};
    if (::lstat(nearest.c_str(), &info) != 0)
        return unreachable(notMade + ", which can't be read (" +
                               std::generic_category().message(errno) + ")",
                           nearest);
    if (!S_ISDIR(info.st_mode))
        return Problem{notMade + ", which is not a folder", change};
    if (info.st_uid != ::geteuid())
        return Problem{notMade + ", which belongs to another user (uid " +
                           std::to_string(info.st_uid) + ")",
                       change};
    if (othersMayChange(info, accounts))
        return Problem{notMade + ", which other users can change (mode " + modeText(info.st_mode) +
                           ")",
                       change};
    return std::nullopt;
}

// What is wrong with the entry `link`, a symbolic link, as one the host may follow.
std::optional<Problem> linkProblem(const fs::path& link, const struct stat& info,
                                   const Accounts& accounts) {
    const std::string holds = "holds " + link.filename().string() + ", a symbolic link";
    if (!trustedOwner(info.st_uid))
        return anotherUsersLink(
            holds + " owned by another user (uid " + std::to_string(info.st_uid) + ")", link);
    const auto walked = walk(link, accounts);
    if (walked.problem)
        return withText(holds + " whose target " + walked.problem->text, *walked.problem);
    // A file not made yet is made by the host, as its own, but only in a folder of the user's
    // that no one else can change: elsewhere another user could make it first, or make the
    // folders it lies in, and hand the host their content.
    if (!walked.reached.exists)
        return nearestFolderProblem(link, holds, walked.reached.nearest, accounts);
    const auto& target = walked.reached.real;
    struct stat aim {};
    if (::lstat(target.c_str(), &aim) != 0)
        return unreachable(holds + " whose target can't be read (" +
                               std::generic_category().message(errno) + ")",
                           target);
    const auto change = "Point " + link.string() + " at a file of yours, or remove it.";
    if (!S_ISREG(aim.st_mode))
        return Problem{holds + " whose target is not a regular file", change};
    if (aim.st_uid != ::geteuid())
        return Problem{holds + " whose target belongs to another user (uid " +
                           std::to_string(aim.st_uid) + ")",
                       change};
    // Out of the private folder, the file's own mode is all that keeps others from writing it.
    if (othersMayChange(aim, accounts))
        return othersMayWrite(holds + " whose target can be changed by other users (mode " +
                                  modeText(aim.st_mode) + ")",
                              target);
    return std::nullopt;
}

// The system's user and group databases. Their enumeration is one cursor for the whole process,
// so it is walked under a lock.
class SystemAccounts final : public Accounts {
public:
    std::optional<User> user(uid_t uid) const override {
        return found(uid, [](uid_t id, struct passwd* entry, char* buffer, std::size_t size,
                             struct passwd** result) {
            return ::getpwuid_r(id, entry, buffer, size, result);
        });
    }
    std::optional<User> userNamed(const std::string& name) const override {
        return found(name.c_str(), [](const char* id, struct passwd* entry, char* buffer,
                                      std::size_t size, struct passwd** result) {
            return ::getpwnam_r(id, entry, buffer, size, result);
        });
    }
    std::optional<Group> group(gid_t gid) const override {
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            struct group entry {};
            struct group* result = nullptr;
            const int failure = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &result);
            if (failure == ERANGE && buffer.size() < largestRecord) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (failure != 0 || result == nullptr)
                return std::nullopt;
            Group group{entry.gr_name, {}};
            for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
                group.members.emplace_back(*member);
            return group;
        }
    }
    std::vector<User> usersOfGroup(gid_t gid) const override {
        static std::mutex cursor;
        std::lock_guard lock(cursor);
        std::vector<User> users;
        ::setpwent();
        while (const struct passwd* entry = ::getpwent())
            if (entry->pw_gid == gid)
                users.push_back({entry->pw_name, entry->pw_uid, entry->pw_gid});
        ::endpwent();
        return users;
    }

private:
    // A group of thousands of members still fits; anything larger is no record.
    static constexpr std::size_t largestRecord = 4 * 1024 * 1024;

    template <typename Key, typename Lookup>
    static std::optional<User> found(Key key, Lookup lookup) {
        std::vector<char> buffer(4096);
        for (;;) {
            struct passwd entry {};
            struct passwd* result = nullptr;
            const int failure = lookup(key, &entry, buffer.data(), buffer.size(), &result);
            if (failure == ERANGE && buffer.size() < largestRecord) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (failure != 0 || result == nullptr)
                return std::nullopt;
            return User{entry.pw_name, entry.pw_uid, entry.pw_gid};
        }
    }
};

} // namespace

const Accounts& Accounts::system() {
    static const SystemAccounts accounts;
    return accounts;
}

bool PrivateFolder::isPrivateGroup(gid_t gid, uid_t owner, const Accounts& accounts) {
    const auto user = accounts.user(owner);
    if (!user || user->group != gid)
        return false;
    const auto group = accounts.group(gid);
    if (!group || group->name != user->name)
        return false;
    for (const auto& member : group->members) {
        if (member == user->name)
            continue;
        // Another name for the same user is still the owner; a name no user has is no one we
        // can vouch for.
        const auto named = accounts.userNamed(member);
        if (!named || named->uid != owner)
            return false;
    }
    for (const auto& other : accounts.usersOfGroup(gid))
        if (other.uid != owner)
            return false;
    return true;
}

std::optional<Problem> PrivateFolder::secure(const fs::path& folder, const Accounts& accounts) {
    // Before anything is made in them.
    const auto walked = walk(folder, accounts);
    if (walked.problem)
        return walked.problem;
    const auto& real = walked.reached.real;
    if (!walked.reached.exists) {
        try {
            createPrivateFolders(real);
        } catch (const std::system_error& error) {
            return unreachable(std::string(cannotBeMade) + " (" + error.code().message() + ")",
                               real);
        }
    }
    struct stat info {};
    if (::lstat(real.c_str(), &info) != 0)
        return unreachable("can't be read (" + std::generic_category().message(errno) + ")", real);
    // Where the folder is a link, what is wrong is wrong with what it leads to.
    const std::string subject =
        walked.reached.throughLink ? "is a symbolic link whose target " : "";
    if (!S_ISDIR(info.st_mode))
        return Problem{subject + "is not a folder",
                       "Move " + real.string() + " out of the way: a folder belongs there."};
    if (info.st_uid != ::geteuid())
        return anotherUsers(
            subject + "belongs to another user (uid " + std::to_string(info.st_uid) + ")", real);
    if (othersMayChange(info, accounts))
        return othersMayWrite(
            subject + "can be changed by other users (mode " + modeText(info.st_mode) + ")", real);
    if ((info.st_mode & 07777) != ownerOnly && ::chmod(real.c_str(), ownerOnly) != 0)
        return unreachable("can't be made private (" + std::generic_category().message(errno) + ")",
                           real);
    return std::nullopt;
}

std::optional<Problem> PrivateFolder::checkEntries(const fs::path& folder, Links links,
                                                   const Accounts& accounts) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0)
            continue; // gone since the listing
        if (S_ISLNK(info.st_mode) && links == Links::ownFollowed) {
            if (auto problem = linkProblem(entry.path(), info, accounts))
                return problem;
            continue;
        }
        if (const auto problem = fileProblem(info))
            return Problem{"holds " + entry.path().filename().string() + ", " + *problem,
                           "Move " + entry.path().string() +
                               " out of the folder: only Orvanta Host's own files belong there."};
    }
    if (error && error != std::errc::no_such_file_or_directory)
        return unreachable("can't be listed (" + error.message() + ")", folder);
    return std::nullopt;
}

Bytes PrivateFolder::readOwnFile(const fs::path& path, std::size_t limit) {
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
