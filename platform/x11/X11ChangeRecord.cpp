/*
 * Keeps one JSON file that maps X display names to what was changed on each server, and turns it
 * into X11Changes values and back. The writing methods go through `update`, which takes the
 * process lock, reads the file afresh, lets a lambda edit this display's entry and calls `store`
 * when the lambda returns true. Parsing is strict: one wrong field throws out of `decode`, and
 * `readAll` turns that into an empty map for all displays. Nothing is cached between calls, so
 * several objects on the same file see each other's notes. Failures to read or store end in the
 * log rather than at the caller.
 */
#include "platform/x11/X11ChangeRecord.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/support/PrivateFolder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace orvanta {
namespace {

using Json = nlohmann::json;

// The record names a handful of things per server; a larger file is not one of ours.
constexpr std::size_t recordLimit = 256 * 1024;
// What it names is the user's own desktop; nobody else reads it.
constexpr mode_t recordMode = 0600;
// A key holds a few keysyms per group and at most four groups.
constexpr std::size_t keysymsPerKey = 64;
// Keycodes an X server can have.
constexpr std::int64_t firstKeycode = 8;
constexpr std::int64_t lastKeycode = 255;

// The display server's thread, the input's and the lock typing's each note their part of the one
// file: a read and the write that follows it are one step.
std::mutex& fileLock() {
    // Not recursive: `read` and `update` take it, while `readAll` and `store` expect it held. A
    // lambda given to `update` must therefore not call back into the record's public methods.
    static std::mutex lock;
    return lock;
}

[[noreturn]] void unreadable(const std::string& why) {
    throw std::runtime_error(why);
}

// Returns an integer within [low, high] or throws. `high` must not be negative, since it is also
// compared as an unsigned value.
std::int64_t whole(const Json& object, const char* key, std::int64_t low, std::int64_t high) {
    const auto found = object.find(key);
    // Signed and unsigned integers both pass here; a number written as 1.0 is a float and is
    // refused.
    if (found == object.end() || !found->is_number_integer())
        unreadable(std::string("\"") + key + "\" isn't a whole number");
    const auto value = found->get<std::int64_t>();
    // A value beyond the signed range wraps when read as int64: 18446744073709551615 becomes -1,
    // which a coordinate's bounds would accept. The unsigned reading catches it first.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(high))
        unreadable(std::string("\"") + key + "\" is out of range");
    if (value < low || value > high)
        unreadable(std::string("\"") + key + "\" is out of range");
    return value;
}

// The bounds are those of the type, so the cast loses nothing.
std::uint32_t unsignedOf(const Json& object, const char* key) {
    return static_cast<std::uint32_t>(
        whole(object, key, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::string stringAt(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        unreadable(std::string("\"") + key + "\" isn't text");
    return found->get<std::string>();
}

// The reference points into `object`, which must outlive its use.
const Json& listOf(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        unreadable(std::string("\"") + key + "\" isn't a list");
    return *found;
}

X11Changes::Size sizeOf(const Json& value) {
    // The array and length checks come first because indexing a const array past its end is
    // undefined. The parser stores a plain non-negative number as unsigned, so [-1, 600] fails
    // here, as does [800.5, 600].
    if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() ||
        !value[1].is_number_unsigned() ||
        value[0].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max() ||
        value[1].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        unreadable("a framebuffer size isn't [width, height]");
    return {value[0].get<std::uint32_t>(), value[1].get<std::uint32_t>()};
}

Json toJson(const X11Changes::Size& size) {
    return Json::array({size.width, size.height});
}

std::vector<std::uint32_t> keysymsOf(const Json& object, const char* key) {
    const auto& list = listOf(object, key);
    // Checked before anything is copied. An empty list passes: it is a valid `before` for a key
    // that held nothing and a valid `lent` for a password's key.
    if (list.size() > keysymsPerKey)
        unreadable(std::string("\"") + key + "\" holds too many keysyms");
    std::vector<std::uint32_t> keysyms;
    for (const auto& keysym : list) {
        if (!keysym.is_number_unsigned() ||
            keysym.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            unreadable(std::string("\"") + key + "\" holds something else than keysyms");
        keysyms.push_back(keysym.get<std::uint32_t>());
    }
    return keysyms;
}

// Each part of the keyboard may be absent and then keeps its default, matching `toJson`, which
// leaves out parts that hold nothing.
X11Changes::Keyboard keyboardOf(const Json& object) {
    X11Changes::Keyboard keyboard;
    // `listOf` throws on a missing list, so an optional one needs this test first.
    if (object.contains("keys"))
        for (const auto& key : listOf(object, "keys")) {
            if (!key.is_object())
                unreadable("a lent key isn't an object");
            // The range 8 to 255 fits the 8-bit keycode, so the cast can't turn a bad number into
            // another key's.
            keyboard.lent.push_back(X11Changes::LentKey{
                static_cast<std::uint8_t>(whole(key, "keycode", firstKeycode, lastKeycode)),
                keysymsOf(key, "before"), keysymsOf(key, "lent")});
        }
    if (const auto found = object.find("capsLockLifted"); found != object.end()) {
        if (!found->is_boolean())
            unreadable("\"capsLockLifted\" isn't true or false");
        keyboard.capsLockLifted = found->get<bool>();
    }
    if (object.contains("groupBefore"))
        keyboard.groupBefore = static_cast<std::uint8_t>(whole(object, "groupBefore", 0, 3));
    return keyboard;
}

X11Changes changesOf(const Json& object) {
    if (!object.is_object())
        unreadable("a display's changes aren't an object");
    X11Changes changes;
    if (const auto found = object.find("framebuffer"); found != object.end()) {
        // Both sizes or neither: {"before": [800, 600]} alone is refused, so a decoded record has
        // the two optionals set together.
        if (!found->is_object() || !found->contains("before") || !found->contains("set"))
            unreadable("\"framebuffer\" isn't {before, set}");
        changes.framebufferBefore = sizeOf((*found)["before"]);
        changes.framebufferSet = sizeOf((*found)["set"]);
    }
    // Unlike the keyboard's parts, "monitors" and "modes" must be present, if only as empty lists.
    for (const auto& monitor : listOf(object, "monitors")) {
        if (!monitor.is_object())
            unreadable("a monitor isn't an object");
        // The range is symmetric, so the lowest coordinate accepted is -2147483647, one above the
        // smallest 32-bit value.
        constexpr auto coordinate = std::numeric_limits<std::int32_t>::max();
        changes.monitors.push_back(X11Changes::Monitor{
            stringAt(monitor, "name"),
            static_cast<std::int32_t>(whole(monitor, "x", -coordinate, coordinate)),
            static_cast<std::int32_t>(whole(monitor, "y", -coordinate, coordinate)),
            unsignedOf(monitor, "width"), unsignedOf(monitor, "height")});
    }
    for (const auto& mode : listOf(object, "modes")) {
        if (!mode.is_object())
            unreadable("a mode isn't an object");
        changes.modes.push_back(X11Changes::Mode{unsignedOf(mode, "output"),
                                                 unsignedOf(mode, "crtc"), unsignedOf(mode, "mode"),
                                                 stringAt(mode, "name")});
    }
    changes.keyboard = keyboardOf(object);
    return changes;
}

Json toJson(const X11Changes& changes) {
    Json object = Json::object();
    // Written as a pair, because `changesOf` refuses half of one.
    if (changes.framebufferBefore && changes.framebufferSet)
        object["framebuffer"] = {{"before", toJson(*changes.framebufferBefore)},
                                 {"set", toJson(*changes.framebufferSet)}};
    // Written even when empty: `changesOf` throws where this list or "modes" is missing.
    object["monitors"] = Json::array();
    for (const auto& monitor : changes.monitors)
        object["monitors"].push_back({{"name", monitor.name},
                                      {"x", monitor.x},
                                      {"y", monitor.y},
                                      {"width", monitor.width},
                                      {"height", monitor.height}});
    object["modes"] = Json::array();
    for (const auto& mode : changes.modes)
        object["modes"].push_back({{"output", mode.output},
                                   {"crtc", mode.crtc},
                                   {"mode", mode.mode},
                                   {"name", mode.name}});
    if (!changes.keyboard.lent.empty()) {
        object["keys"] = Json::array();
        for (const auto& key : changes.keyboard.lent)
            object["keys"].push_back(
                {{"keycode", key.keycode}, {"before", key.before}, {"lent", key.lent}});
    }
    if (changes.keyboard.capsLockLifted)
        object["capsLockLifted"] = true;
    if (changes.keyboard.groupBefore)
        object["groupBefore"] = *changes.keyboard.groupBefore;
    return object;
}

// For system errors, filesystem ones included, this gives the error code's text alone; their
// `what()` commonly adds the full path, while the log lines here name just the file.
std::string described(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().message();
    return error.what();
}

} // namespace

X11ChangeRecord::X11ChangeRecord(std::filesystem::path file, std::string display)
    : file_(std::move(file)), display_(std::move(display)) {}

// `dump` throws on a string that isn't valid UTF-8; `store` calls this inside its try block, so
// that ends as a logged failure.
std::string X11ChangeRecord::encode(const std::map<std::string, X11Changes>& displays) {
    Json object = Json::object();
    for (const auto& [display, changes] : displays)
        object[display] = toJson(changes);
    return object.dump();
}

std::map<std::string, X11Changes> X11ChangeRecord::decode(std::string_view text) {
    Json object;
    try {
        object = Json::parse(text);
    } catch (const Json::exception&) {
        unreadable("not JSON");
    }
    if (!object.is_object())
        unreadable("not a JSON object");
    std::map<std::string, X11Changes> displays;
    for (const auto& [display, changes] : object.items())
        displays[display] = changesOf(changes);
    return displays;
}

// The caller holds `fileLock()`. `quiet` silences the log line and nothing else: the result is an
// empty map either way.
std::map<std::string, X11Changes> X11ChangeRecord::readAll(bool quiet) const {
    if (file_.empty())
        return {};
    try {
        return decode(textOf(PrivateFolder::readOwnFile(file_, recordLimit)));
    } catch (const std::exception& error) {
        const auto* system = dynamic_cast<const std::system_error*>(&error);
        // A missing file is the ordinary state, as `store` removes it once no display has changes,
        // so it is never logged.
        const bool none = system && system->code() == std::errc::no_such_file_or_directory;
        if (!none && !quiet)
            Log::line("x11: couldn't read what an earlier run changed on the X server, in " +
                      file_.filename().string() + " (" + described(error) +
                      ") — nothing of it is undone");
    }
    return {};
}

X11Changes X11ChangeRecord::read() const {
    const std::lock_guard lock(fileLock());
    auto all = readAll(false);
    const auto found = all.find(display_);
    return found == all.end() ? X11Changes{} : found->second;
}

void X11ChangeRecord::write(const X11Changes& changes) const {
    update([&](X11Changes& recorded) {
        // The assignment below replaces the whole value, so the noted keyboard part is moved out
        // first and put back after. Whatever keyboard part `changes` carries is ignored.
        auto keyboard = std::move(recorded.keyboard);
        recorded = changes;
        recorded.keyboard = std::move(keyboard);
        // Stored even when nothing differs from what was recorded.
        return true;
    });
}

void X11ChangeRecord::noteLent(const std::vector<X11Changes::LentKey>& keys) const {
    update([&](X11Changes& recorded) {
        bool changed = false;
        auto& lent = recorded.keyboard.lent;
        for (const auto& key : keys) {
            // Matched by keycode, so a key has one entry. If 200 is noted with before {} and lent
            // {97}, then lent again with before {97} and lent {98}, the entry becomes before {}
            // and lent {98}: undoing still leads back to the empty key, not to the first lent
            // character.
            const auto noted = std::find_if(lent.begin(), lent.end(), [&](const auto& one) {
                return one.keycode == key.keycode;
            });
            if (noted == lent.end()) {
                lent.push_back(key);
                changed = true;
            } else if (noted->lent != key.lent) {
                noted->lent = key.lent;
                changed = true;
            }
        }
        return changed;
    });
}

void X11ChangeRecord::noteGivenBack(const std::vector<std::uint8_t>& keycodes) const {
    update([&](X11Changes& recorded) {
        auto& lent = recorded.keyboard.lent;
        const auto before = lent.size();
        // Keycodes that were never noted are passed over; if none match, the size stays the same
        // and the file isn't touched.
        std::erase_if(lent, [&](const auto& key) {
            return std::find(keycodes.begin(), keycodes.end(), key.keycode) != keycodes.end();
        });
        return lent.size() != before;
    });
}

void X11ChangeRecord::noteCapsLockLifted(bool lifted) const {
    update([&](X11Changes& recorded) {
        if (recorded.keyboard.capsLockLifted == lifted)
            return false;
        recorded.keyboard.capsLockLifted = lifted;
        return true;
    });
}

void X11ChangeRecord::noteGroupSwitched(std::optional<std::uint8_t> before) const {
    update([&](X11Changes& recorded) {
        // Comparing the optionals keeps group 0 apart from none: going from 0 to none is a change
        // and is stored.
        if (recorded.keyboard.groupBefore == before)
            return false;
        recorded.keyboard.groupBefore = before;
        return true;
    });
}

template <class Change> void X11ChangeRecord::update(Change change) const {
    if (file_.empty())
        return;
    const std::lock_guard lock(fileLock());
    // An unreadable file counts as empty here, so the next store replaces it, along with anything
    // it held for other displays.
    auto all = readAll(true);
    // A copy for the lambda to edit. The lookup adds an empty entry when the display has none;
    // `store` overwrites or erases it, and without a store the map is simply dropped.
    auto changes = all[display_];
    if (change(changes))
        store(std::move(all), changes);
}

void X11ChangeRecord::store(std::map<std::string, X11Changes> all,
                            const X11Changes& changes) const {
    // An empty entry is erased rather than written, so that `all` can become empty and the file
    // can go.
    if (changes.empty())
        all.erase(display_);
    else
        all[display_] = changes;
    try {
        if (all.empty()) {
            // Removing a file that isn't there is no error, so storing empty changes before
            // anything was recorded does nothing.
            std::filesystem::remove(file_);
            return;
        }
        // The folder has to exist before the file can be written into it.
        createPrivateFolders(file_.parent_path());
        writeFileAtomically(file_, viewOf(encode(all)), recordMode);
    } catch (const std::exception& error) {
        Log::line("x11: couldn't note what the host changed on the X server in " +
                  file_.filename().string() + " (" + described(error) +
                  ") — a host that dies now leaves it there");
    }
}

} // namespace orvanta
