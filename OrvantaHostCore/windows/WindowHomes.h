#pragma once

#include "OrvantaKit/support/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// One gathered window's home on the Mac's own monitors, as moved back by the environment's
// `moveHome` closure.
struct WindowHome {
    WindowNumber window = 0;
    Rect frame;
    // The monitor under the frame's midpoint when the window was first carried; 0 for none.
    DisplayID display = 0;
    bool fullScreen = false;
    // Carries to the device's display in the current gathering.
    std::int64_t moves = 0;
    // Put-back passes that found the window's monitor missing.
    std::int64_t misses = 0;

    bool operator==(const WindowHome&) const = default;
};

// The record of windows carried onto the device's display and owed back to their monitors,
// kept in "windows-owed.json" for one login session: window numbers and monitors mean nothing in
// another, so a file from one is dropped at load. One per server, made on first use.
//
// Main thread only; file reads and writes are synchronous (the file holds one entry per carried
// window). Nothing here throws: problems are log lines, and the record in memory goes on.
class WindowHomes {
public:
    // A monitor that stays missing this many put-back passes lets its window go.
    static constexpr std::int64_t missesBeforeLettingGo = 3;

    // The file's contents, as encoded and decoded.
    struct Saved {
        std::vector<WindowHome> gathered;
        std::vector<WindowHome> owed;
        std::optional<WindowNumber> inUse;
        std::optional<std::string> session;

        bool operator==(const Saved&) const = default;

        // Compact JSON, keys in the order of the fields, absent optionals left out.
        std::string encode() const;
        // Throws std::runtime_error for text that is not JSON, a missing or mistyped key, or a
        // number that does not fit its field (window and display numbers are unsigned 32-bit,
        // moves and misses whole numbers).
        static Saved decode(const std::string& text);
    };

    // Loads the file of this login session; `session` none keeps the record in memory only.
    WindowHomes(std::filesystem::path file, std::optional<std::string> session,
                std::function<void()> onChange);

    std::vector<WindowHome> gathered;
    std::vector<WindowHome> owed;
    std::optional<WindowNumber> inUse;
    std::optional<WindowNumber> kept;
    // After every change that is written to the file.
    std::function<void()> onChange;

    const std::filesystem::path& file() const { return file_; }
    const std::optional<std::string>& session() const { return session_; }

    // Writes the record when the session is known; failures are logged.
    void save() const;
    // Ends the gathering: the gathered homes join the owed ones (a fresh home wins over an older
    // one of the same window). Answers the homes to put back now, the last owed first, leaving out
    // full-screen windows while the Mac is locked.
    std::vector<WindowHome> oweGathered(bool locked);
    // Starts a gathering from the owed homes whose windows still exist. `exists` answers false
    // only for a window known to be gone: one that cannot be told stays.
    void gatherOwed(const std::function<bool(WindowNumber)>& exists);
    // One more carry of the gathered home at `index` (a valid index); the new count. Not saved.
    std::int64_t countMove(std::size_t index);
    // One more missed put-back of an owed window; the third lets it go.
    void countMiss(WindowNumber window);
    // Drops the window's homes from both lists.
    void forget(WindowNumber window);
    void noteInUse(WindowNumber window);
    void forgetKept();

private:
    void changed();
    std::string fileName() const;

    std::filesystem::path file_;
    std::optional<std::string> session_;
};

} // namespace orvanta
