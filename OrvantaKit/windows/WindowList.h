#pragma once

#include "OrvantaKit/support/Geometry.h"
#include "OrvantaKit/wire/JsonFields.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The Mac's windows as listed to the device: the host's rules for putting a freshly read list
// into wire form and cutting it to one message, and the device's rules for showing it. Pure
// functions over values; any thread.
namespace WindowList {

// One window in the device's list. A value; any thread.
struct Entry {
    // Where the window is now: on the device's display, on one of the Mac's own monitors, or in
    // another Space.
    enum class Place { device, monitor, space };

    std::uint32_t id = 0; // the window server's window number
    std::int64_t pid = 0;
    std::string app;
    std::string name;
    Place place = Place::monitor;
    bool fullScreen = false;

    // Every key is written and every key is required when read; an "id" outside the unsigned
    // 32-bit range or an unknown "place" is malformed.
    json::Json toJson() const;
    static Entry fromJson(const json::Json& object);

    bool operator==(const Entry&) const = default;
};

using Place = Entry::Place;

// What the device's window panel shows.
enum class PanelState { locked, loading, empty, list };

// How a window will be brought to the device's display; the compound steps do their two parts in
// the order of their names.
enum class Step { raise, switchSpace, take, switchSpaceThenTake, menu, forwardThenTake };

// --- The host's rules

// The list as read, each app's windows together in the order the apps first appear, cut to
// `WireLimits::windowCount` entries. `app` and `name` are made valid UTF-8 (each bad sequence a
// U+FFFD) and cut to `WireLimits::windowText` scalars; control characters stay, the device
// cleans them when it shows them.
std::vector<Entry> wire(const std::vector<Entry>& read);

// The longest front part of the list whose "windows" message fits `WireLimits::windowListMessage`:
// the whole list, else three quarters of it (rounded down) again and again; empty when not even
// one entry fits. A list that cannot be encoded at all never counts as fitting.
std::vector<Entry> fitted(const std::vector<Entry>& list);

// A user's window: another process's, at layer 0, of a regular app, at least 200 × 150 points.
bool listable(Pid owner, Pid self, std::int64_t layer, bool regularApp, double width,
              double height);

// --- The device's rules

// Every control (Cc) or format (Cf) scalar as a space; the scalar count is kept.
std::string cleaned(std::string_view text);

// One display title per entry: the cleaned name, or the app's when the window has none, with
// " — 2", " — 3", … on repeats within one process.
std::vector<std::string> titles(const std::vector<Entry>& list);

struct Titled {
    Entry entry;
    std::string title;
    bool operator==(const Titled&) const = default;
};

struct Group {
    std::int64_t pid = 0;
    std::vector<Titled> windows;
    bool operator==(const Group&) const = default;
};

// One group per process: those of `preferred` first (also when they have no window), then the
// list's other processes in the order of their first window.
std::vector<Group> grouped(const std::vector<std::int64_t>& preferred,
                           const std::vector<Entry>& list);

// The name the device knows for the process, else the cleaned app name of its first window in the
// list, else "App".
std::string appName(std::int64_t pid, const std::map<std::int64_t, std::string>& names,
                    const std::vector<Entry>& list);

// "On this screen", "On the Mac's monitor" or "In another Space", with " · Full Screen" for a
// full-screen window.
std::string subtitle(const Entry& entry);

// `list` is absent until a list has arrived.
PanelState panelState(bool locked, int otherRows, const std::optional<std::vector<Entry>>& list,
                      bool requestOutstanding);

// The first step, from the window's first sighting.
Step step(bool onDeviceDisplay, bool onScreen);
// The step after a walk through the Spaces, which brought the window on screen or did not.
Step refinedStep(Step step, bool walkReachedIt);

// The Space keys to press, each -1 (left) or +1 (right): `limit` lefts when the distance is
// unknown, else up to `limit` presses towards the window.
std::vector<int> spaceSteps(std::optional<std::int64_t> distance, std::size_t limit);

} // namespace WindowList

} // namespace orvanta
