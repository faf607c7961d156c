#pragma once

#include "OrvantaHostCore/runtime/Clock.h"
#include "OrvantaKit/history/SessionEnd.h"
#include "OrvantaKit/support/Bytes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The log of the sessions in which a device used this Mac, kept on the Mac for a month and never
// sent anywhere. A value: the server owns the live one (it loads the file once at construction and
// saves after each change), the history window shows copies. Main thread; loading and saving are
// synchronous file operations.
struct SessionHistory {
    // How a session ended; the device side reads goodbyes into it too.
    using End = SessionEnd;

    // The kind of network a session's route ran over.
    enum class Network { local, remote };

    // Sessions older than this leave the history.
    static constexpr int keepDays = 30;
    // The newest sessions kept; a host used all day by several devices stays within a month.
    static constexpr std::size_t maxEntries = 1000;

    // One session.
    struct Entry {
        // An upper-case UUID.
        std::string id;
        std::string peer;
        std::optional<std::string> address;
        Date started;
        // Absent while open, and for a session that ended unexpectedly.
        std::optional<Date> ended;
        // Absent while open.
        std::optional<End> end;
        // Who replaced the session, for `replaced` alone.
        std::optional<std::string> by;
        // The networks noted, in the order noted.
        std::optional<std::vector<Network>> networks;

        // Seconds from start to end; nothing while there is no end date.
        std::optional<double> duration() const;
        // The duration in whole seconds as at most two of hours, minutes and seconds, such as
        // "1 h 5 min"; nothing while there is no end date.
        std::optional<std::string> durationText() const;
        // The networks noted, each once, in the order first noted.
        std::vector<Network> networkKinds() const;

        bool operator==(const Entry&) const = default;
    };

    // Reads a whole file; throws std::system_error carrying the error number that stopped it.
    using Reader = std::function<Bytes(const std::filesystem::path&)>;

    // Newest first.
    std::vector<Entry> entries;
    // The file exists but could not be read yet: such a history is never saved over it.
    bool unreadable = false;

    // Never fails: a missing file gives an empty history; a file refused for lack of permission
    // an empty one marked `unreadable`; any other failure an empty one, with a line saying so.
    // Entries left open by a host that stopped become `unexpected`.
    static SessionHistory load(const std::filesystem::path& file, Date now,
                               const Reader& read = readFile);
    // Writes the file, readable by the owner alone; a failure is logged. An `unreadable`
    // history writes nothing.
    void save(const std::filesystem::path& file) const;

    // Opens an entry for a session that starts now, at the front; answers its id.
    std::string begin(std::string peer, std::optional<std::string> address, Date started);
    // Closes the entry with that id; a closed entry stays as it was. `by` is kept for `replaced`
    // alone.
    void finish(const std::string& id, End end, const std::optional<std::string>& by, Date ended);
    // Notes the network an open session now runs over, unless it is the one noted last.
    void noteNetwork(Network network, const std::string& id);
    // Drops sessions started over `keepDays` before `now`, then all but the newest `maxEntries`.
    void prune(Date now);

    // An address on the local network or this machine: IPv6 link-local, unique-local and
    // loopback; IPv4 (also mapped into IPv6) private, loopback and link-local ranges.
    static bool isPrivateAddress(std::string_view address);
    // Whether a route counts as remote: as `remote` says, unless both ends are "host" candidates
    // and the device's address is private.
    static bool isRemoteRoute(bool remote, std::string_view localType, std::string_view remoteType,
                              const std::optional<std::string>& address);

    // The raw strings the file holds.
    static std::string_view rawValue(End end);
    static std::string_view rawValue(Network network);

    static Bytes readFile(const std::filesystem::path& file);

    bool operator==(const SessionHistory&) const = default;
};

} // namespace orvanta
