#pragma once

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaKit/history/SessionEnd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// The log of the sessions in which a device used this Mac, kept on the Mac. The server loads it
// once at construction and keeps it for its lifetime. A value; main thread.
//
// Reading and saving the file come with the application's history; until then a loaded history
// is empty, sessions are recorded in memory only and nothing is written.
struct SessionHistory {
    // How a session ended.
    using End = SessionEnd;

    // One session.
    struct Entry {
        std::string id;
        std::string peer;
        std::optional<std::string> address;
        Date started;
        std::optional<Date> ended;
        std::optional<End> end;
        // Who replaced the session, for `replaced` alone.
        std::optional<std::string> by;
    };

    // Newest first.
    std::vector<Entry> entries;
    // Marked when the file could not be read: such a history is never saved over the file.
    bool unreadable = false;

    static SessionHistory load(const std::filesystem::path& file, Date now);
    // Opens an entry for a session that starts now, at the front; answers its id.
    std::string begin(std::string peer, std::optional<std::string> address, Date started);
    // Closes the open entry with that id; a closed entry stays as it was.
    void finish(const std::string& id, End end, const std::optional<std::string>& by, Date ended);
    void save(const std::filesystem::path& file) const;
};

} // namespace orvanta
