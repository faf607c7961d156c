#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orvanta {

// The host's own folders and the files it reads back from them: its identity key and the device
// list signed with it. Another user of the machine who can place or swap one of them can make the
// host trust a device of theirs, so each folder must be a folder of the effective user that no one
// else can write, reached only through folders and symbolic links that no one else controls, and
// each file read a regular file of that user, reached without following a link. Any thread.
namespace PrivateFolder {

// What is wrong, in words for a log line ("belongs to another user (uid 1001)"), and what the
// person at this computer can change to mend it, as a sentence naming the path.
struct Problem {
    std::string text;
    std::string change;
    bool operator==(const Problem&) const = default;
};

// The user and group records a folder's group is judged by. A group's write access is no one
// else's only when the group is its owner's private group, and only these records can tell.
class Accounts {
public:
    struct User {
        std::string name;
        uid_t uid = 0;
        gid_t group = 0; // the primary group
    };
    struct Group {
        std::string name;
        std::vector<std::string> members; // by user name, as the group database lists them
    };

    virtual ~Accounts() = default;
    virtual std::optional<User> user(uid_t uid) const = 0;
    virtual std::optional<User> userNamed(const std::string& name) const = 0;
    virtual std::optional<Group> group(gid_t gid) const = 0;
    // Every user the user database lists whose primary group is `gid`.
    virtual std::vector<User> usersOfGroup(gid_t gid) const = 0;

    // The system's user and group databases.
    static const Accounts& system();
};

// Whether `gid` is the private group of the user `owner`: the owner's primary group, named as the
// owner is, with no other user having it as primary group and no one but the owner in its member
// list. The name must match because a directory service may list only some of the users whose
// primary group a shared group is; a private group is the one made with its user, by its name.
bool isPrivateGroup(gid_t gid, uid_t owner, const Accounts& accounts);

// What is wrong with `folder` as one of the host's folders; none when it is sound. A missing
// folder (and its missing parents) is made 0700, and one of ours that others can only read or
// enter is narrowed to 0700. One that others may write to is refused: what they put there may
// already be waiting in it. So is one whose parents another user (other than root) owns, or
// others may write in without the sticky bit: they could swap the folder after the check. Write
// access of the owner's private group is the owner's alone and counts for no one else. A symbolic
// link on the way, or as the folder itself, is followed when it is the effective user's or root's;
// what it leads to is then held to the same rules.
std::optional<Problem> secure(const std::filesystem::path& folder,
                              const Accounts& accounts = Accounts::system());
// How the problem of a missing folder that could not be made begins.
inline constexpr std::string_view cannotBeMade = "can't be made";

// Whether an entry of a folder may be a symbolic link to a file elsewhere.
enum class Links {
    refused,
    // A link of the effective user's (or root's) to a regular file of that user's that no one
    // else can write, reached through folders as sound as `secure` wants them; or to a file not
    // made yet whose deepest existing folder is one of that user's that no one else can change.
    ownFollowed,
};

// What is wrong with the entries of `folder`: the first that is not a regular file of the
// effective user ("holds x.item, a symbolic link"), or not a link `links` allows; none when all
// are sound.
std::optional<Problem> checkEntries(const std::filesystem::path& folder, Links links,
                                    const Accounts& accounts = Accounts::system());

// The whole file at `path`, opened without following a symbolic link and read only when it is a
// regular file of the effective user of at most `limit` bytes. Throws std::system_error: ENOENT
// when there is none, ELOOP for a link, EISDIR for a folder, EINVAL for anything else that is not
// a regular file, EPERM for another user's file, EFBIG over the limit.
Bytes readOwnFile(const std::filesystem::path& path, std::size_t limit = 64 * 1024 * 1024);

} // namespace PrivateFolder
} // namespace orvanta
