#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The host's own folders and the files it reads back from them: its identity key and the device
// list signed with it. Another user of the machine who can place or swap one of them can make the
// host trust a device of theirs, so each folder must be a real folder (no symbolic link) of the
// effective user that no one else can write, and each file read a regular file of that user,
// reached without following a link. Any thread.
namespace PrivateFolder {

// What is wrong with `folder` as one of the host's folders, in words for a log line ("belongs to
// another user (uid 1001)"); none when it is sound. A missing folder (and its missing parents) is
// made 0700, and one of ours that others can only read or enter is narrowed to 0700. One that
// others may write to is refused: what they put there may already be waiting in it. So is one
// whose parents another user (other than root) owns, or others may write in without the sticky
// bit: they could swap the folder after the check.
std::optional<std::string> secure(const std::filesystem::path& folder);
// How the problem of a missing folder that could not be made begins.
inline constexpr std::string_view cannotBeMade = "can't be made";

// What is wrong with the entries of `folder`: the first that is not a regular file of the
// effective user ("holds x.item, a symbolic link"); none when all are.
std::optional<std::string> checkEntries(const std::filesystem::path& folder);

// The whole file at `path`, opened without following a symbolic link and read only when it is a
// regular file of the effective user of at most `limit` bytes. Throws std::system_error: ENOENT
// when there is none, ELOOP for a link, EISDIR for a folder, EINVAL for anything else that is not
// a regular file, EPERM for another user's file, EFBIG over the limit.
Bytes readOwnFile(const std::filesystem::path& path, std::size_t limit = 64 * 1024 * 1024);

} // namespace PrivateFolder
} // namespace orvanta
