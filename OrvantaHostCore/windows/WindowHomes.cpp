/*
 * Keeps the homes of carried windows in two lists, `gathered` and `owed`, and mirrors them to a
 * JSON file through save(). The constructor loads that file and turns what was gathered into owed.
 * After that, oweGathered() ends a gathering by moving its homes to `owed`, gatherOwed() starts
 * one by moving them back, and forget() or countMiss() take them out. These go through changed(),
 * which saves and then calls `onChange`; countMove() doesn't. The JSON helpers throw on bad input,
 * and the constructor and save() turn that into log lines.
 */
#include "OrvantaHostCore/windows/WindowHomes.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace orvanta {
namespace {

using Json = nlohmann::json;

// Owner read-write, others read: outside observers may look at what the host still owes.
constexpr mode_t fileMode = 0644;

[[noreturn]] void unreadable(const std::string& what) {
    throw std::runtime_error(what);
}

// nlohmann's find() answers end() for a value that isn't an object, so callers check is_object()
// first; otherwise a wrong type would be reported as a missing key.
const Json& member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        unreadable(std::string("no \"") + key + "\"");
    return *found;
}

// A whole number within [low, high] (high not negative); an integer written with a zero fraction
// counts too, a fraction or a number outside the range never does.
std::int64_t wholeNumber(const Json& value, const char* key, std::int64_t low, std::int64_t high) {
    const auto outOfRange = [&] { unreadable(std::string("\"") + key + "\" is out of range"); };
    if (!value.is_number())
        unreadable(std::string("\"") + key + "\" isn't a number");
    // This test comes first because is_number_integer() is true for unsigned values too:
    // 18446744073709551615 read as signed would become -1 and pass for `moves`. Checking `high` is
    // enough here, as the callers pass a `low` of zero or less.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high))
            outOfRange();
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < low || number > high)
            outOfRange();
        return number;
    }
    // What is left is floating point: 3.0 gives 3, and 3.5 is refused. An integer literal too big
    // for 64 bits also arrives here, because nlohmann parses it as a double, and fails the range
    // check.
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number)
        unreadable(std::string("\"") + key + "\" isn't a whole number");
    // 2^63 itself is a double but no 64-bit integer.
    if (number < static_cast<double>(low) || number >= 9223372036854775808.0 ||
        number > static_cast<double>(high))
        outOfRange();
    return static_cast<std::int64_t>(number);
}

std::uint32_t unsigned32(const Json& object, const char* key) {
    return static_cast<std::uint32_t>(
        wholeNumber(member(object, key), key, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::int64_t integer(const Json& object, const char* key) {
    return wholeNumber(member(object, key), key, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max());
}

double number(const Json& value) {
    if (!value.is_number())
        unreadable("\"frame\" holds something other than numbers");
    return value.get<double>();
}

Json homeJson(const WindowHome& home) {
    Json object = Json::object();
    object["window"] = home.window;
    object["frame"] = Json::array({Json::array({home.frame.origin.x, home.frame.origin.y}),
                                   Json::array({home.frame.size.width, home.frame.size.height})});
    object["display"] = home.display;
    object["fullScreen"] = home.fullScreen;
    object["moves"] = home.moves;
    object["misses"] = home.misses;
    return object;
}

WindowHome homeFrom(const Json& object) {
    if (!object.is_object())
        unreadable("a home isn't an object");
    WindowHome home;
    home.window = unsigned32(object, "window");
    const Json& frame = member(object, "frame");
    // The sizes are checked before the indexing below, because operator[] on a const nlohmann
    // array does no bounds check of its own.
    if (!frame.is_array() || frame.size() != 2 || !frame[0].is_array() || frame[0].size() != 2 ||
        !frame[1].is_array() || frame[1].size() != 2)
        unreadable("\"frame\" isn't [[x, y], [width, height]]");
    home.frame = Rect{{number(frame[0][0]), number(frame[0][1])},
                      {number(frame[1][0]), number(frame[1][1])}};
    home.display = unsigned32(object, "display");
    const Json& fullScreen = member(object, "fullScreen");
    if (!fullScreen.is_boolean())
        unreadable("\"fullScreen\" isn't true or false");
    home.fullScreen = fullScreen.get<bool>();
    home.moves = integer(object, "moves");
    home.misses = integer(object, "misses");
    return home;
}

std::vector<WindowHome> homesFrom(const Json& object, const char* key) {
    const Json& list = member(object, key);
    if (!list.is_array())
        unreadable(std::string("\"") + key + "\" isn't a list");
    std::vector<WindowHome> homes;
    for (const auto& home : list)
        homes.push_back(homeFrom(home));
    return homes;
}

bool holds(const std::vector<WindowHome>& homes, WindowNumber window) {
    return std::any_of(homes.begin(), homes.end(),
                       [&](const WindowHome& home) { return home.window == window; });
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::generic_category(), "open");
    std::stringstream all;
    all << in.rdbuf();
    if (in.bad())
        throw std::system_error(errno, std::generic_category(), "read");
    return all.str();
}

std::string described(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return std::generic_category().message(system->code().value());
    return error.what();
}

} // namespace

std::string WindowHomes::Saved::encode() const {
    Json object = Json::object();
    Json gatheredList = Json::array();
    for (const auto& home : gathered)
        gatheredList.push_back(homeJson(home));
    Json owedList = Json::array();
    for (const auto& home : owed)
        owedList.push_back(homeJson(home));
    // nlohmann keeps keys sorted; the file's readers accept any order.
    object["gathered"] = std::move(gatheredList);
    object["owed"] = std::move(owedList);
    if (inUse)
        object["inUse"] = *inUse;
    if (session)
        object["session"] = *session;
    return object.dump();
}

WindowHomes::Saved WindowHomes::Saved::decode(const std::string& text) {
    Json object;
    try {
        object = Json::parse(text);
    } catch (const Json::exception&) {
        unreadable("not JSON");
    }
    if (!object.is_object())
        unreadable("not a JSON object");
    Saved saved;
    saved.gathered = homesFrom(object, "gathered");
    saved.owed = homesFrom(object, "owed");
    if (const auto found = object.find("inUse"); found != object.end() && !found->is_null())
        saved.inUse = static_cast<WindowNumber>(
            wholeNumber(*found, "inUse", 0, std::numeric_limits<std::uint32_t>::max()));
    if (const auto found = object.find("session"); found != object.end() && !found->is_null()) {
        if (!found->is_string())
            unreadable("\"session\" isn't text");
        saved.session = found->get<std::string>();
    }
    return saved;
}

WindowHomes::WindowHomes(std::filesystem::path file, std::optional<std::string> session,
                         std::function<void()> change)
    : onChange(std::move(change)), file_(std::move(file)), session_(std::move(session)) {
    if (!session_) {
        Log::line("host: no GUI login session of its own — " + fileName() +
                  " left alone, homes in memory");
        return;
    }
    std::error_code missing;
    // A file that simply isn't there needs no log line. If exists() itself fails, `missing` is set
    // and the read below runs, so a failure is logged there.
    if (!std::filesystem::exists(file_, missing) && !missing)
        return;
    Saved saved;
    try {
        saved = Saved::decode(readWhole(file_));
    } catch (const std::exception& error) {
        Log::line("host: couldn't read the windows owed in " + fileName() + " (" +
                  described(error) + ") — none are owed");
        return;
    }
    // A file without a session differs as well, because `session_` is set by this point. The lists
    // are still empty, so the save() below replaces the old homes with an empty record for this
    // session.
    if (saved.session != session_) {
        Log::line("host: " + std::to_string(saved.gathered.size() + saved.owed.size()) +
                  " window home(s) from another login session (a restart or a logout) — dropped");
        save();
        return;
    }
    // The host stopped while windows were on the device's display: they are owed now, and the
    // owed entry of a window listed twice is the one to trust.
    owed = saved.owed;
    // With owed 7 and gathered 7 and 9, the result is the owed entry of 7 followed by 9.
    // oweGathered() settles the same clash the other way round, in favour of the gathered home.
    for (const auto& home : saved.gathered) {
        if (!holds(saved.owed, home.window))
            owed.push_back(home);
    }
    // The window in use before the stop comes back as `kept`, not `inUse`. With no gathered homes
    // the file already matches memory, so no write is needed.
    kept = saved.inUse;
    if (!saved.gathered.empty())
        save();
}

std::string WindowHomes::fileName() const {
    return file_.filename().string();
}

void WindowHomes::save() const {
    if (!session_)
        return;
    try {
        createPrivateFolders(file_.parent_path());
        // `inUse` and `kept` share the file's one "inUse" key, and a window in use now takes
        // precedence. Either way a restart loads it into `kept`.
        const Saved saved{gathered, owed, inUse ? inUse : kept, session_};
        const std::string text = saved.encode();
        writeFileAtomically(
            file_, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            fileMode);
    } catch (const std::exception& error) {
        Log::line("host: couldn't keep the windows owed in " + fileName() + " (" +
                  described(error) + ") — a restart loses them");
    }
}

// The save comes first, so a listener that reads the file finds the new state, unless the write
// failed. The callback also runs without a session, when nothing is written.
void WindowHomes::changed() {
    save();
    if (onChange)
        onChange();
}

// With gathered 5 and 6 and owed 5 and 8, `owed` becomes 5 (the gathered entry), 6, 8, and the
// answer is 8, 6, 5. The homes handed out stay in `owed` until forget(), countMiss() or
// gatherOwed() removes them.
std::vector<WindowHome> WindowHomes::oweGathered(bool locked) {
    std::vector<WindowHome> now = gathered;
    for (const auto& home : owed) {
        if (!holds(gathered, home.window))
            now.push_back(home);
    }
    owed = std::move(now);
    gathered.clear();
    // Without a window in use, an earlier `kept` stands. The copy has to come before the reset
    // below, or the window would be lost.
    if (inUse)
        kept = inUse;
    inUse.reset();
    changed();
    // A full-screen window cannot leave its Space behind the lock screen: it waits for the
    // unlock.
    std::vector<WindowHome> putBack;
    for (auto home = owed.rbegin(); home != owed.rend(); ++home) {
        if (!(locked && home->fullScreen))
            putBack.push_back(*home);
    }
    return putBack;
}

// Whatever is still in `gathered` is discarded, so an open gathering has to go through
// oweGathered() first. Homes of vanished windows drop out of both lists.
void WindowHomes::gatherOwed(const std::function<bool(WindowNumber)>& exists) {
    gathered.clear();
    for (auto home : owed) {
        if (!exists(home.window))
            continue;
        // `moves` counts within one gathering and starts over; `misses` carries over from earlier
        // put-backs.
        home.moves = 0;
        gathered.push_back(home);
    }
    owed.clear();
    changed();
}

std::int64_t WindowHomes::countMove(std::size_t index) {
    return ++gathered.at(index).moves;
}

void WindowHomes::countMiss(WindowNumber window) {
    const auto home = std::find_if(owed.begin(), owed.end(),
                                   [&](const WindowHome& each) { return each.window == window; });
    if (home == owed.end())
        return;
    home->misses += 1;
    if (home->misses < missesBeforeLettingGo) {
        changed();
        return;
    }
    Log::line("host: a window owed to monitor " + std::to_string(home->display) + " missed " +
              std::to_string(missesBeforeLettingGo) + " put-backs — let go");
    // `home` points into `owed` and is invalid once forget() erases the entry, so the log line has
    // to come first.
    forget(window);
}

// Comparing the sizes tells whether anything was dropped: an unknown window causes no write and no
// callback. `inUse` and `kept` stay as they are, even when they name this window.
void WindowHomes::forget(WindowNumber window) {
    const std::size_t before = gathered.size() + owed.size();
    const auto same = [&](const WindowHome& home) { return home.window == window; };
    gathered.erase(std::remove_if(gathered.begin(), gathered.end(), same), gathered.end());
    owed.erase(std::remove_if(owed.begin(), owed.end(), same), owed.end());
    if (gathered.size() + owed.size() < before)
        changed();
}

void WindowHomes::noteInUse(WindowNumber window) {
    if (inUse == window)
        return;
    inUse = window;
    changed();
}

void WindowHomes::forgetKept() {
    // Clearing `kept` leaves `inUse` alone; while `inUse` is set, what the file says doesn't
    // change.
    if (!kept)
        return;
    kept.reset();
    changed();
}

} // namespace orvanta
