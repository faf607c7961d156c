/*
 * Turns window entries into and out of JSON, prepares a freshly read list for sending, and works
 * out what a panel shows of a received one and how a chosen window is reached. On the sending side
 * `wire` comes before `fitted`: the first repairs and shortens the texts, without which the codec
 * could refuse the list, and the second cuts the list until its message fits. For display,
 * `grouped` takes its titles from `titles`, which cleans text through `cleaned`. `step` gives a
 * first plan, which `refinedStep` settles after the walk through the Spaces. No state is kept
 * between calls.
 */
#include "OrvantaKit/windows/WindowList.h"

#include "OrvantaKit/support/UnicodeText.h"
#include "OrvantaKit/wire/ChannelMessage.h"
#include "OrvantaKit/wire/WireCodec.h"
#include "OrvantaKit/wire/WireLimits.h"

#include <algorithm>
#include <limits>
#include <unicode/uchar.h>

namespace orvanta::WindowList {
namespace {

// The one source of these texts for both directions: `toJson` writes them and `placeFromText`
// compares against them.
const char* placeText(Entry::Place place) {
    switch (place) {
    case Entry::Place::device:
        return "device";
    case Entry::Place::monitor:
        return "monitor";
    case Entry::Place::space:
        return "space";
    }
    // Reached only by a value outside the three enumerators, which `fromJson` cannot produce.
    return "";
}

// Searches by comparing with what `placeText` writes, so reading and writing cannot drift apart. A
// new place must also be added to this loop, or it could be sent but not read.
Entry::Place placeFromText(const std::string& text) {
    for (auto place : {Entry::Place::device, Entry::Place::monitor, Entry::Place::space})
        if (text == placeText(place))
            return place;
    // This call must not return, as no value follows it.
    json::fail();
}

// A window smaller than this is a palette, a badge or a helper, not something to work in.
constexpr double smallestWidth = 200;
constexpr double smallestHeight = 150;

// Repairs before it cuts, because a replaced bad sequence is itself a scalar that counts towards
// the limit.
std::string wireText(std::string_view text) {
    return WireLimits::firstScalars(UnicodeText::validUtf8(text), WireLimits::windowText);
}

} // namespace

json::Json Entry::toJson() const {
    return json::Json{{"id", id},
                      {"pid", pid},
                      {"app", app},
                      {"name", name},
                      {"place", placeText(place)},
                      {"fullScreen", fullScreen}};
}

Entry Entry::fromJson(const json::Json& in) {
    Entry entry;
    // The range is checked before the cast, so an id of 4294967296 is refused instead of wrapping
    // to 0.
    entry.id = static_cast<std::uint32_t>(
        json::requiredInt(in, "id", 0, std::numeric_limits<std::uint32_t>::max()));
    entry.pid = json::requiredInt(in, "pid");
    entry.app = json::requiredString(in, "app");
    entry.name = json::requiredString(in, "name");
    entry.place = placeFromText(json::requiredString(in, "place"));
    entry.fullScreen = json::requiredBool(in, "fullScreen");
    return entry;
}

// `order` keeps the processes by first appearance, which the map, sorted by pid, would lose. The
// map holds pointers into `read`, so entries are copied only when they go into the result.
std::vector<Entry> wire(const std::vector<Entry>& read) {
    std::vector<std::int64_t> order;
    std::map<std::int64_t, std::vector<const Entry*>> byProcess;
    for (const auto& entry : read) {
        auto& windows = byProcess[entry.pid];
        // An empty group means the process is new, so this test has to come before the push below.
        if (windows.empty())
            order.push_back(entry.pid);
        windows.push_back(&entry);
    }

    std::vector<Entry> out;
    for (auto pid : order)
        for (const Entry* entry : byProcess[pid]) {
            // The limit counts across processes: the cut may fall inside one app's windows, and
            // the apps after it are then left out whole.
            if (out.size() == WireLimits::windowCount)
                return out;
            Entry cut = *entry;
            cut.app = wireText(entry->app);
            cut.name = wireText(entry->name);
            out.push_back(std::move(cut));
        }
    return out;
}

std::vector<Entry> fitted(const std::vector<Entry>& list) {
    // Eight entries are tried as 8, 6, 4, 3, 2 and 1; rounding down then takes 1 to 0, which ends
    // the loop.
    for (std::size_t count = list.size(); count > 0; count = count * 3 / 4) {
        std::vector<Entry> front(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
        const Bytes encoded = WireCodec::encodeChannel(ChannelMessage::Windows{front});
        // The codec writes "{}" for what it cannot encode (text that is not UTF-8): that is no
        // list at all, however small.
        if (encoded == WireCodec::emptyObject)
            continue;
        // The whole encoded message is measured, not the entries alone, since the limit applies to
        // what is sent.
        if (encoded.size() <= WireLimits::windowListMessage)
            return front;
    }
    return {};
}

// Both size bounds are inclusive: 200 × 150 passes, 199 × 150 does not.
bool listable(Pid owner, Pid self, std::int64_t layer, bool regularApp, double width,
              double height) {
    return owner != self && layer == 0 && regularApp && width >= smallestWidth &&
           height >= smallestHeight;
}

std::string cleaned(std::string_view text) {
    const icu::UnicodeString source = UnicodeText::unicode(text);
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        // Steps over one or two UTF-16 units, so a surrogate pair is classified once, as a single
        // scalar.
        i += U16_LENGTH(c);
        const auto category = u_charType(c);
        out.append(category == U_CONTROL_CHAR || category == U_FORMAT_CHAR ? UChar32(0x20) : c);
    }
    return UnicodeText::utf8(out);
}

// Counts by process and cleaned text, so names that differ just in a control character are repeats
// too: "a\tb" and then "a b" in one process give "a b" and "a b — 2".
std::vector<std::string> titles(const std::vector<Entry>& list) {
    std::map<std::string, int> seen;
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& entry : list) {
        const std::string base = cleaned(entry.name.empty() ? entry.app : entry.name);
        // A cleaned base holds no NUL, so process and title cannot run into each other.
        const int n = ++seen[std::to_string(entry.pid) + '\0' + base];
        out.push_back(n == 1 ? base : base + " \u2014 " + std::to_string(n));
    }
    return out;
}

std::vector<Group> grouped(const std::vector<std::int64_t>& preferred,
                           const std::vector<Entry>& list) {
    // Made once for the whole list, so that `names[i]` belongs to `list[i]` and the numbering
    // follows list order.
    const auto names = titles(list);
    std::vector<std::int64_t> order = preferred;
    for (const auto& entry : list)
        if (std::find(order.begin(), order.end(), entry.pid) == order.end())
            order.push_back(entry.pid);

    std::vector<Group> groups;
    for (auto pid : order) {
        Group group{pid, {}};
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].pid == pid)
                group.windows.push_back({list[i], names[i]});
        groups.push_back(std::move(group));
    }
    return groups;
}

std::string appName(std::int64_t pid, const std::map<std::int64_t, std::string>& names,
                    const std::vector<Entry>& list) {
    // A known name is returned as it stands; cleaning is applied to the list's text alone.
    if (const auto known = names.find(pid); known != names.end())
        return known->second;
    for (const auto& entry : list)
        if (entry.pid == pid)
            return cleaned(entry.app);
    return "App";
}

std::string subtitle(const Entry& entry) {
    std::string line;
    switch (entry.place) {
    case Place::device:
        line = "On this screen";
        break;
    case Place::monitor:
        line = "On the Mac's monitor";
        break;
    case Place::space:
        line = "In another Space";
        break;
    }
    return entry.fullScreen ? line + " \u00B7 Full Screen" : line;
}

PanelState panelState(bool locked, int otherRows, const std::optional<std::vector<Entry>>& list,
                      bool requestOutstanding) {
    if (locked)
        return PanelState::locked;
    if (otherRows > 0)
        return PanelState::list;
    if (list && !list->empty())
        return PanelState::list;
    // An empty list still counts as loading while a request is outstanding, so the panel does not
    // say there are no windows before the answer is in.
    if (!list || requestOutstanding)
        return PanelState::loading;
    return PanelState::empty;
}

Step step(bool onDeviceDisplay, bool onScreen) {
    if (onDeviceDisplay)
        return onScreen ? Step::raise : Step::switchSpace;
    return onScreen ? Step::take : Step::switchSpaceThenTake;
}

// Settles the two steps that hang on a Space change and passes the others through, so applying it
// again changes nothing.
Step refinedStep(Step step, bool walkReachedIt) {
    if (step == Step::switchSpace)
        return walkReachedIt ? Step::raise : Step::menu;
    if (step == Step::switchSpaceThenTake)
        return walkReachedIt ? Step::take : Step::forwardThenTake;
    return step;
}

std::vector<int> spaceSteps(std::optional<std::int64_t> distance, std::size_t limit) {
    if (!distance)
        return std::vector<int>(limit, -1);
    // The magnitude in unsigned arithmetic: the most negative distance has no signed one.
    const auto magnitude = *distance < 0 ? 0 - static_cast<std::uint64_t>(*distance)
                                         : static_cast<std::uint64_t>(*distance);
    // The minimum is taken in 64 bits before narrowing, so a huge distance cannot be truncated
    // first. Distance -7 with limit 4 gives 4 presses.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(magnitude, limit));
    return std::vector<int>(count, *distance < 0 ? -1 : 1);
}

} // namespace orvanta::WindowList
