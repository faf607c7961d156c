// The part of the simulated desktop that outlives a process: the lock and the colour tables, in
// one small JSON file.

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/PrivateFolder.h"
#include "platform/sim/SimDesktop.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace orvanta {
namespace {

using Json = nlohmann::json;

std::vector<float> levels(const Json& list) {
    std::vector<float> out;
    for (const auto& value : list)
        out.push_back(value.get<float>());
    return out;
}

// A lock flag and a few displays' colour tables; a larger file is not one of ours.
constexpr std::size_t stateFileLimit = 4 * 1024 * 1024;

} // namespace

void SimDesktop::keepStateIn(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    stateFile_ = std::move(file);
    try {
        Bytes bytes;
        try {
            bytes = PrivateFolder::readOwnFile(*stateFile_, stateFileLimit);
        } catch (const std::system_error& error) {
            if (error.code().value() == ENOENT)
                return;
            throw std::runtime_error(error.code().message());
        }
        const auto json = Json::parse(bytes.begin(), bytes.end());
        std::map<DisplayID, ColorTable> tables;
        for (const auto& [key, value] : json.at("colorTables").items())
            tables[static_cast<DisplayID>(std::stoul(key))] = {
                levels(value.at("red")), levels(value.at("green")), levels(value.at("blue"))};
        state_.locked = json.at("locked").get<bool>();
        colorTables_ = std::move(tables);
        fieldShown_ = state_.locked && state_.lockScreen.reveal == SimLockScreen::Reveal::shown;
    } catch (const std::exception& error) {
        Log::line(std::string("sim: the desktop's state file can't be read (") + error.what() +
                  ") — starting afresh");
    }
}

void SimDesktop::saveStateLocked() const {
    if (!stateFile_)
        return;
    Json tables = Json::object();
    for (const auto& [display, table] : colorTables_)
        tables[std::to_string(display)] = {
            {"red", table.red}, {"green", table.green}, {"blue", table.blue}};
    const std::string text = Json{{"locked", state_.locked}, {"colorTables", tables}}.dump();
    try {
        createPrivateFolders(stateFile_->parent_path());
        writeFileAtomically(*stateFile_, viewOf(text), 0600);
    } catch (const std::exception& error) {
        Log::line(std::string("sim: the desktop's state can't be kept (") + error.what() + ")");
    }
}

} // namespace orvanta
