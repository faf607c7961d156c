#pragma once

#include "OrvantaKit/support/PrivateFolder.h"

#include <filesystem>
#include <optional>

namespace orvanta {

// How the host says it won't start because one of its folders isn't the user's alone: on
// standard error, in the log wherever the log's own folder is sound, and, when it was started on
// a desktop where no terminal shows standard error (autostart, a menu entry, the user's service
// manager), in a dialog that says what to change. Main thread, once, before any part of the host
// exists.
namespace StartRefusal {

// Says it everywhere it can be seen, and waits until the dialog, if one shows, is closed.
// Answers whether the dialog showed. `logFolder` is none when the log can't be written there.
bool tell(const PrivateFolder::Problem& refusal,
          const std::optional<std::filesystem::path>& logFolder, bool onDesktop);

// Whether a terminal shows what the host says: one of its standard streams is one, or it has a
// controlling terminal.
bool fromTerminal();

} // namespace StartRefusal
} // namespace orvanta
