#pragma once

#include "OrvantaHostCore/Clock.h"

#include <filesystem>

namespace orvanta {

// The log of the sessions in which a device used this Mac, kept on the Mac. The server loads it
// once at construction and keeps it for its lifetime. A value; main thread.
//
// Reading, recording and saving sessions come with the application's history; until then a
// loaded history is empty and nothing is written.
struct SessionHistory {
    // How a session ended.
    enum class End { deviceDisconnected, macDisconnected, replaced, lost, failed, unexpected };

    // Marked when the file could not be read: such a history is never saved over the file.
    bool unreadable = false;

    static SessionHistory load(const std::filesystem::path& file, Date now);
};

} // namespace orvanta
