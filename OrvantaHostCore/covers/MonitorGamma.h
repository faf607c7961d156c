#pragma once

#include "OrvantaKit/support/Geometry.h"
#include "platform/desktop/ColorTables.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace orvanta {

// Darkens a monitor by giving it an all-zero colour table and gives it its own table back. The
// tables taken away are kept in memory and, before a monitor goes dark, in "dimmed-monitors.json"
// in the host's data folder: a host that dies with a monitor dark puts its table back at its next
// start instead of leaving the monitor black. One per process, owned by the covers. Main thread.
class MonitorGamma {
public:
    static constexpr const char* fileName = "dimmed-monitors.json";

    MonitorGamma(std::shared_ptr<ColorTables> tables, std::filesystem::path file);

    // Whether the display is dark now; a display dark already keeps the table from before.
    bool blank(DisplayID display);
    void restore(DisplayID display);
    // Every saved table back, then every display back to its profile; nothing at all when no
    // table is saved.
    void restoreAll();
    // For diagnostics: "256 entries, red 0…1", or "unreadable".
    std::string describe(DisplayID display) const;

    // At start: puts back the tables an earlier run left on disk, and removes the file.
    void restoreLeftovers();

    const std::map<DisplayID, ColorTable>& savedTables() const { return saved_; }

private:
    void putBack(DisplayID display, const ColorTable& table);
    // Writes the saved tables to the file, or removes it when none is saved; false when the
    // record could not be written.
    bool record();

    std::shared_ptr<ColorTables> tables_;
    std::filesystem::path file_;
    std::map<DisplayID, ColorTable> saved_;
};

} // namespace orvanta
