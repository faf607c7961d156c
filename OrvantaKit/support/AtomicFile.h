#pragma once

#include "OrvantaKit/support/Bytes.h"

#include <filesystem>
#include <sys/types.h>

namespace orvanta {

// Replaces the file at `path` with `bytes` so that a reader, or the file after a crash or power
// loss, holds either the old contents or the new ones, never a mix and never an empty file.
// A temporary file in the same folder is created with `mode` from the start (the process umask may
// only narrow it), written, flushed to disk, renamed over `path`, and the folder is flushed so the
// rename itself survives. The folder must exist. Any thread; concurrent writers of one path each
// leave a whole file, the last rename winning.
//
// Throws std::system_error. A failure before the rename leaves `path` as it was and removes the
// temporary file; only when the final folder flush fails does `path` already hold the new bytes.
void writeFileAtomically(const std::filesystem::path& path, ByteView bytes, mode_t mode);

// Creates `folder` and any missing parent folders with mode 0700: the host's folders hold keys and
// device lists that are the user's alone. Folders that already exist are left as they are.
// Throws std::system_error.
void createPrivateFolders(const std::filesystem::path& folder);

} // namespace orvanta
