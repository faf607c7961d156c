/*
 * Darkens a monitor by writing an all-zero colour table and later puts its own table back. blank()
 * saves the table in memory and in a file before writing the zeros; restore() and restoreAll()
 * write saved tables back and then bring the file into line. The file therefore names the monitors
 * that may still be dark, and restoreLeftovers() uses it to repair what an earlier run left. That
 * call belongs before the first blank(), since record() replaces the file with the current run's
 * tables alone.
 */
#include "OrvantaHostCore/covers/MonitorGamma.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/PrivateFolder.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <sstream>
#include <system_error>

namespace orvanta {
namespace {

using Json = nlohmann::json;

// A dark monitor holds a few thousand numbers; a longer record is not ours.
constexpr std::uintmax_t largestRecord = 4 * 1024 * 1024;

std::string decimal(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

Json toJson(const std::map<DisplayID, ColorTable>& tables) {
    Json out = Json::object();
    for (const auto& [display, table] : tables)
        out[std::to_string(display)] = {
            {"red", table.red}, {"green", table.green}, {"blue", table.blue}};
    return out;
}

std::map<DisplayID, ColorTable> fromJson(const Json& json) {
    std::map<DisplayID, ColorTable> tables;
    for (const auto& [key, value] : json.items()) {
        std::size_t used = 0;
        // stoul stops at the first character that isn't a digit: "12x" gives 12 with used at 2 of
        // 3 characters, and is refused. The upper bound matters where unsigned long is wider than
        // 32 bits.
        const unsigned long number = std::stoul(key, &used);
        if (used != key.size() || number > 0xFFFFFFFFul)
            throw std::runtime_error("bad display number " + key);
        ColorTable table{value.at("red").get<std::vector<float>>(),
                         value.at("green").get<std::vector<float>>(),
                         value.at("blue").get<std::vector<float>>()};
        if (table.size() == 0 || table.green.size() != table.size() ||
            table.blue.size() != table.size())
            throw std::runtime_error("uneven table for display " + key);
        tables[static_cast<DisplayID>(number)] = std::move(table);
    }
    return tables;
}

} // namespace

MonitorGamma::MonitorGamma(std::shared_ptr<ColorTables> tables, std::filesystem::path file)
    : tables_(std::move(tables)), file_(std::move(file)) {}

bool MonitorGamma::blank(DisplayID display) {
    // A second read would return the zeros written by the first call and lose the real table, so a
    // monitor already saved counts as done.
    if (saved_.contains(display))
        return true;
    const std::optional<ColorTable> table =
        tables_->capacity(display) > 0 ? tables_->read(display) : std::nullopt;
    if (!table || table->size() == 0) {
        Log::line("host: monitor " + std::to_string(display) +
                  "'s colour table can't be read — it stays lit for this move");
        return false;
    }
    // On disk before the monitor goes dark: a crash from here on still finds the table.
    saved_[display] = *table;
    if (!record()) {
        saved_.erase(display);
        Log::line("host: monitor " + std::to_string(display) +
                  "'s colour table can't be kept safe — it stays lit for this move");
        return false;
    }
    if (!tables_->write(display, ColorTable::zeros(table->size()))) {
        // The zeros were not accepted, so the entry leaves both the map and the file; otherwise a
        // later start would treat this monitor as left dark.
        saved_.erase(display);
        record();
        Log::line("host: monitor " + std::to_string(display) +
                  "'s colour table can't be set — it stays lit for this move");
        return false;
    }
    return true;
}

void MonitorGamma::putBack(DisplayID display, const ColorTable& table) {
    if (tables_->write(display, table))
        return;
    Log::line("host: monitor " + std::to_string(display) +
              "'s colour table didn't go back — every display back to its ColorSync profile");
    // The fallback reaches every display, so other monitors that are dark at that moment may light
    // up too.
    tables_->restoreProfiles();
}

void MonitorGamma::restore(DisplayID display) {
    const auto found = saved_.find(display);
    if (found == saved_.end())
        return;
    const ColorTable table = std::move(found->second);
    saved_.erase(found);
    // The table goes back before the file is rewritten. If the process ends between the two, the
    // next start merely writes the same table again.
    putBack(display, table);
    record();
}

void MonitorGamma::restoreAll() {
    if (saved_.empty())
        return;
    // Emptied before the tables are written, so record() below finds no entries and removes the
    // file.
    const auto tables = std::move(saved_);
    saved_.clear();
    for (const auto& [display, table] : tables)
        putBack(display, table);
    tables_->restoreProfiles();
    record();
}

std::string MonitorGamma::describe(DisplayID display) const {
    const std::optional<ColorTable> table =
        tables_->capacity(display) > 0 ? tables_->read(display) : std::nullopt;
    if (!table || table->size() == 0)
        return "unreadable";
    return std::to_string(table->size()) + " entries, red " + decimal(table->red.front()) + "…" +
           decimal(table->red.back());
}

void MonitorGamma::restoreLeftovers() {
    std::error_code error;
    std::map<DisplayID, ColorTable> left;
    try {
        const Bytes bytes = PrivateFolder::readOwnFile(file_, largestRecord);
        left = fromJson(Json::parse(bytes.begin(), bytes.end()));
    } catch (const std::system_error& failure) {
        // No file is the ordinary case: no monitor was left dark.
        if (failure.code().value() == ENOENT)
            return;
        Log::line("host: couldn't read the dimmed monitors in " + file_.filename().string() + " (" +
                  failure.code().message() + ") — every display back to its ColorSync profile");
        tables_->restoreProfiles();
        return;
    } catch (const std::exception& failure) {
        // Kept for the owner to look at: it may be the only copy of a monitor's table.
        Log::line("host: couldn't read the dimmed monitors in " + file_.filename().string() + " (" +
                  failure.what() + ") — every display back to its ColorSync profile");
        tables_->restoreProfiles();
        return;
    }
    for (const auto& [display, table] : left)
        putBack(display, table);
    if (!left.empty())
        Log::line("host: " + std::to_string(left.size()) +
                  " monitor(s) back from dark (an earlier run left them so)");
    // Removed only after the tables were written, so an interrupted repair can be repeated at the
    // next start.
    std::filesystem::remove(file_, error);
}

bool MonitorGamma::record() {
    try {
        // No entries means no file. The removal's result is ignored, so this branch reports
        // success either way.
        if (saved_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(file_, ignored);
            return true;
        }
        createPrivateFolders(file_.parent_path());
        writeFileAtomically(file_, viewOf(toJson(saved_).dump()), 0600);
        return true;
    } catch (const std::exception& failure) {
        Log::line("host: couldn't note the dimmed monitors in " + file_.filename().string() + " (" +
                  failure.what() + ")");
        return false;
    }
}

} // namespace orvanta
