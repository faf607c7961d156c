/*
 * Keeps a colour table per simulated display in a map, under the desktop's one lock. A write
 * stores the whole table and saves the state; a read gives back the stored table or, when there is
 * none, a ramp. Scripted flags can make reads or writes fail for one display.
 */
#include "platform/sim/SimDesktop.h"

namespace orvanta {
namespace {

// What a display's table holds on the displays the simulation stands in for.
constexpr std::size_t tableEntries = 256;

} // namespace

std::size_t SimDesktop::capacity(DisplayID display) const {
    std::lock_guard lock(mutex_);
    const auto* found = findDisplay(display);
    return found != nullptr && found->online ? tableEntries : 0;
}

std::optional<ColorTable> SimDesktop::read(DisplayID display) const {
    std::lock_guard lock(mutex_);
    const auto* found = findDisplay(display);
    if (found == nullptr || !found->online)
        return std::nullopt;
    if (const auto script = colorTableScript_.find(display);
        script != colorTableScript_.end() && !script->second.first)
        return std::nullopt;
    const auto table = colorTables_.find(display);
    // The ramp is made for this answer and not stored, so a missing entry keeps meaning
    // "untouched".
    return table != colorTables_.end() ? table->second : ColorTable::ramp(tableEntries);
}

bool SimDesktop::write(DisplayID display, const ColorTable& table) {
    std::lock_guard lock(mutex_);
    const auto* found = findDisplay(display);
    // Shorter tables pass: one of 16 entries is kept and read back as 16, not stretched to 256.
    if (found == nullptr || !found->online || table.size() == 0 || table.size() > tableEntries ||
        table.green.size() != table.size() || table.blue.size() != table.size())
        return false;
    if (const auto script = colorTableScript_.find(display);
        script != colorTableScript_.end() && !script->second.second)
        return false;
    colorTables_[display] = table;
    saveStateLocked();
    return true;
}

void SimDesktop::restoreProfiles() {
    std::lock_guard lock(mutex_);
    ++profileRestores_;
    // Dropping the entries is the whole restore, for offline displays too. Scripted refusals stay
    // in force.
    colorTables_.clear();
    saveStateLocked();
}

void SimDesktop::scriptColorTable(DisplayID display, bool readable, bool writable) {
    std::lock_guard lock(mutex_);
    colorTableScript_[display] = {readable, writable};
}

std::size_t SimDesktop::profileRestores() const {
    std::lock_guard lock(mutex_);
    return profileRestores_;
}

} // namespace orvanta
