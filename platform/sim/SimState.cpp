// The part of the simulated desktop that outlives a process: the lock and the colour tables, in
// one small JSON file.

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/PrivateFolder.h"
#include "platform/sim/SimDesktop.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace orvanta {
namespace {

using Json = nlohmann::json;

// Reads one channel of a colour table. An entry that is not a number makes `get` throw, and
// `keepStateIn` then gives up the whole file.
std::vector<float> levels(const Json& list) {
    std::vector<float> out;
    for (const auto& value : list)
        out.push_back(value.get<float>());
    return out;
}

// A lock flag, a few displays' colour tables and the apps' windows; a larger file is not one of
// ours.
constexpr std::size_t stateFileLimit = 4 * 1024 * 1024;

// Windows whose midpoint lies on no online display go where the system puts them: the top left
// of the main display.
void gatherStrays(SimScene& scene, const Rect& main) {
    // The far edges are left out, so a midpoint on the border of two adjoining displays counts for
    // one only. With a display from x 0 to 1920, a window at x 1820 that is 200 wide has its
    // midpoint at 1920 and belongs to the display starting there.
    const auto on = [](const Rect& display, const Rect& window) {
        const double x = window.origin.x + window.size.width / 2;
        const double y = window.origin.y + window.size.height / 2;
        return x >= display.minX() && x < display.maxX() && y >= display.minY() &&
               y < display.maxY();
    };
    for (auto& window : scene.windows) {
        // An offline display does not hold a window, even when the midpoint lies in its bounds.
        const bool placed =
            std::any_of(scene.displays.begin(), scene.displays.end(), [&](const SimDisplay& d) {
                return d.online && on(d.bounds, window.bounds);
            });
        if (placed)
            continue;
        window.bounds.origin = main.origin;
        // Only shrinks: on a 1920×1080 main display a 2560×1440 window becomes 1920×1080, while an
        // 800×600 one keeps its size.
        window.bounds.size.width = std::min(window.bounds.size.width, main.size.width);
        window.bounds.size.height = std::min(window.bounds.size.height, main.size.height);
        // The frame to go back to was chosen for the place the window has lost, so it is dropped
        // together with the full screen state.
        window.fullScreen = false;
        window.windowedBounds.reset();
    }
}

Json rectJson(const Rect& rect) {
    return Json::array({rect.origin.x, rect.origin.y, rect.size.width, rect.size.height});
}

// Reverses `rectJson`: x, y, width, height in that order.
Rect rectOf(const Json& json) {
    if (!json.is_array() || json.size() != 4)
        throw std::runtime_error("a frame is not four numbers");
    return Rect{{json[0].get<double>(), json[1].get<double>()},
                {json[2].get<double>(), json[3].get<double>()}};
}

// The icon, the open error, `answers` and the two accessibility flags are not written, so an app
// read back by `appOf` has their defaults. A missing name or bundle ID leaves its key out, which
// keeps it distinct from an empty string.
Json appJson(const SimApp& app) {
    Json json{{"pid", app.pid}, {"regular", app.regular}, {"desktop", app.desktop},
              {"launchable", app.launchable}, {"hidden", app.hidden}};
    if (app.name)
        json["name"] = *app.name;
    if (app.bundleID)
        json["bundleId"] = *app.bundleID;
    return json;
}

SimApp appOf(const Json& json) {
    SimApp app;
    app.pid = json.at("pid").get<Pid>();
    if (json.contains("name"))
        app.name = json.at("name").get<std::string>();
    if (json.contains("bundleId"))
        app.bundleID = json.at("bundleId").get<std::string>();
    app.regular = json.at("regular").get<bool>();
    app.desktop = json.at("desktop").get<bool>();
    app.launchable = json.at("launchable").get<bool>();
    app.hidden = json.at("hidden").get<bool>();
    return app;
}

// The quirks, from `refusesFrames` to `unmarkedWhenMinimized`, are not written and come back as
// their defaults.
Json windowJson(const SimWindow& window) {
    Json json{{"number", window.number},     {"pid", window.pid},
              {"title", window.title},       {"bounds", rectJson(window.bounds)},
              {"layer", window.layer},       {"onScreen", window.onScreen},
              {"spaces", window.spaces},     {"minimized", window.minimized},
              {"subrole", window.subrole},   {"fullScreen", window.fullScreen},
              {"accessible", window.accessible}};
    if (window.windowedBounds)
        json["windowedBounds"] = rectJson(*window.windowedBounds);
    return json;
}

// Every key read with `at` must be one `windowJson` writes, since a missing one throws and costs
// the whole file. A field added later needs a `contains` check, as `windowedBounds` has, if files
// already on disk are to stay readable.
SimWindow windowOf(const Json& json) {
    SimWindow window;
    window.number = json.at("number").get<WindowNumber>();
    window.pid = json.at("pid").get<Pid>();
    window.title = json.at("title").get<std::string>();
    window.bounds = rectOf(json.at("bounds"));
    window.layer = json.at("layer").get<std::int64_t>();
    window.onScreen = json.at("onScreen").get<bool>();
    window.spaces = json.at("spaces").get<std::vector<std::uint64_t>>();
    window.minimized = json.at("minimized").get<bool>();
    window.subrole = json.at("subrole").get<std::string>();
    window.fullScreen = json.at("fullScreen").get<bool>();
    window.accessible = json.at("accessible").get<bool>();
    if (json.contains("windowedBounds"))
        window.windowedBounds = rectOf(json.at("windowedBounds"));
    return window;
}

} // namespace

// Remembers the file first, so later saves go there even when nothing could be read. What the file
// holds is gathered in locals before the desktop's state changes, so a malformed file leaves the
// scene as it was.
void SimDesktop::keepStateIn(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    stateFile_ = std::move(file);
    try {
        Bytes bytes;
        try {
            bytes = PrivateFolder::readOwnFile(*stateFile_, stateFileLimit);
        } catch (const std::system_error& error) {
            // No file yet is the normal first run: the scene stands and nothing is logged.
            if (error.code().value() == ENOENT)
                return;
            throw std::runtime_error(error.code().message());
        }
        const auto json = Json::parse(bytes.begin(), bytes.end());
        std::map<DisplayID, ColorTable> tables;
        // JSON keys are text, so the display's id is turned back into a number; a key that does
        // not start with one throws.
        for (const auto& [key, value] : json.at("colorTables").items())
            tables[static_cast<DisplayID>(std::stoul(key))] = {
                levels(value.at("red")), levels(value.at("green")), levels(value.at("blue"))};
        // A file from before windows were kept leaves the scene's apps and windows.
        std::optional<std::vector<SimApp>> apps;
        std::optional<std::vector<SimWindow>> windows;
        std::optional<Pid> front;
        if (json.contains("windows")) {
            apps.emplace();
            for (const auto& app : json.at("apps"))
                apps->push_back(appOf(app));
            windows.emplace();
            for (const auto& window : json.at("windows"))
                windows->push_back(windowOf(window));
            if (json.contains("front"))
                front = json.at("front").get<Pid>();
        }
        // The last read that can throw comes before the first change to the state, so a missing
        // "locked" key changes nothing.
        state_.locked = json.at("locked").get<bool>();
        colorTables_ = std::move(tables);
        // The field's visibility is not saved but worked out anew: a desktop restored as locked
        // whose reveal is `leftArrow` starts with the field hidden.
        fieldShown_ = state_.locked && state_.lockScreen.reveal == SimLockScreen::Reveal::shown;
        // Apps, windows and front are replaced together because windows and front name apps by
        // pid. Without a "front" key no app is in front, whatever the scene said.
        if (windows) {
            state_.apps = std::move(*apps);
            state_.windows = std::move(*windows);
            state_.front = front;
            // Displays made by the run before are gone: their windows are on the main display.
            if (const auto* main = findDisplay(mainLocked()))
                gatherStrays(state_, main->bounds);
        }
    } catch (const std::exception& error) {
        Log::line(std::string("sim: the desktop's state file can't be read (") + error.what() +
                  ") — starting afresh");
    }
}

// Takes no lock itself: the caller must hold `mutex_`. Does nothing until `keepStateIn` has set a
// file.
void SimDesktop::saveStateLocked() const {
    if (!stateFile_)
        return;
    Json tables = Json::object();
    for (const auto& [display, table] : colorTables_)
        tables[std::to_string(display)] = {
            {"red", table.red}, {"green", table.green}, {"blue", table.blue}};
    Json apps = Json::array();
    for (const auto& app : state_.apps)
        apps.push_back(appJson(app));
    // Starts as an array, so a desktop without windows writes `[]`. The key is then still there,
    // and the next run takes the empty list in place of the scene's windows.
    Json windows = Json::array();
    for (const auto& window : state_.windows)
        windows.push_back(windowJson(window));
    Json json{{"locked", state_.locked}, {"colorTables", tables}, {"apps", apps},
              {"windows", windows}};
    if (state_.front)
        json["front"] = *state_.front;
    const std::string text = json.dump();
    // The folder has to exist before the file can be written; mode 0600 lets only the owner read
    // or write it.
    try {
        createPrivateFolders(stateFile_->parent_path());
        writeFileAtomically(*stateFile_, viewOf(text), 0600);
    } catch (const std::exception& error) {
        // A failed write is logged and not thrown, so the desktop runs on with its state in
        // memory.
        Log::line(std::string("sim: the desktop's state can't be kept (") + error.what() + ")");
    }
}

} // namespace orvanta
