/*
 * Builds a scene, the starting state of the simulated desktop, from JSON text, or gives a standard
 * one with a single display. Loading checks the file's size, reads it and parses it; parsing hands
 * each object to a reader of its own, which takes its keys through one strict helper and fills in
 * defaults. Links between parts are checked in parsing itself, so apps must be read before the
 * windows and elements that name them. The first problem ends the reading with an error that tells
 * the path of the bad value, so a scene is returned whole or not at all.
 */
#include "platform/sim/SimScene.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace orvanta {
namespace {

using Json = nlohmann::json;

// A scene describes a handful of displays, apps and windows; a file many times this size is not
// a scene.
constexpr std::uintmax_t largestSceneFile = 4 * 1024 * 1024;
// As many displays as the system lists.
constexpr std::size_t mostDisplays = 16;
// An icon is drawn at this size from its colour.
constexpr int iconSide = 32;
// The vendor number of the simulated monitors ("SIM").
constexpr std::uint32_t simVendor = 0x53494D;

// Never returns, so the code after a failed check can use the value without another test.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw SimScene::Error(where + ": " + what);
}

// Builds the path shown in errors: "lockScreen" and "reveal" give "lockScreen.reveal", while a key
// of the scene itself, with an empty path, stands alone.
std::string at(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
}

// The same for a member of a list, counted from 0: "windows" and 2 give "windows[2]".
std::string at(const std::string& where, std::size_t index) {
    return where + "[" + std::to_string(index) + "]";
}

// Reads an object's keys, refusing any it does not know, so a misspelt key is an error rather
// than a silent default.
class Fields {
public:
    // The object test comes first, as the keys of anything else mean nothing. The known names are
    // needed only here and aren't kept.
    Fields(const Json& json, std::string where, std::set<std::string> known)
        : json_(json), where_(std::move(where)) {
        if (!json.is_object())
            fail(where_.empty() ? "scene" : where_, "expects an object");
        for (const auto& [key, value] : json.items())
            if (!known.contains(key))
                fail(at(where_, key), "is not a key of this object");
    }

    // Null means that the key is absent. A key written with the value null is found, so the
    // readers below refuse it instead of taking the default; only delay gives it a meaning.
    const Json* find(const std::string& key) const {
        const auto found = json_.find(key);
        return found == json_.end() ? nullptr : &*found;
    }
    std::string where(const std::string& key) const { return at(where_, key); }

    bool boolean(const std::string& key, bool otherwise) const {
        const auto* value = find(key);
        if (value == nullptr)
            return otherwise;
        // Numbers such as 0 and 1 aren't taken for false and true.
        if (!value->is_boolean())
            fail(where(key), "expects true or false");
        return value->get<bool>();
    }

    double number(const std::string& key, double otherwise) const {
        const auto* value = find(key);
        return value == nullptr ? otherwise : numberOf(*value, where(key));
    }

    // A number of seconds, or null for never.
    std::optional<double> delay(const std::string& key, std::optional<double> otherwise) const {
        // Three outcomes: an absent key gives the default, null gives no value, and a number gives
        // that many seconds.
        const auto* value = find(key);
        if (value == nullptr)
            return otherwise;
        // Must come before numberOf, which would refuse null as not being a number.
        if (value->is_null())
            return std::nullopt;
        const double seconds = numberOf(*value, where(key));
        if (seconds < 0)
            fail(where(key), "expects a delay of 0 seconds or more, or null for never");
        return seconds;
    }

    template <class Integer> Integer integer(const std::string& key, Integer otherwise) const {
        const auto* value = find(key);
        return value == nullptr ? otherwise : integerOf<Integer>(*value, where(key));
    }

    std::optional<std::string> text(const std::string& key) const {
        const auto* value = find(key);
        if (value == nullptr)
            return std::nullopt;
        if (!value->is_string())
            fail(where(key), "expects a text");
        return value->get<std::string>();
    }

    // Static, so that members of lists, which have no key, can be read with the same checks.
    static double numberOf(const Json& value, const std::string& where) {
        if (!value.is_number())
            fail(where, "expects a number");
        const double number = value.get<double>();
        if (!std::isfinite(number))
            fail(where, "expects a finite number");
        return number;
    }

    // Takes only numbers written as whole ones: 3 passes, but 3.0 is a floating-point number to
    // the JSON library and is refused.
    template <class Integer> static Integer integerOf(const Json& value, const std::string& where) {
        const bool whole = value.is_number_integer() || value.is_number_unsigned();
        if (!whole)
            fail(where, "expects a whole number");
        // The parser keeps numbers from 0 up as unsigned and negative ones as signed. Each kind is
        // compared in its own 64-bit type, so large unsigned values don't turn negative on the
        // way: for a 32-bit unsigned target 4294967295 passes and 4294967296 is refused.
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
                fail(where, "is out of range");
            return static_cast<Integer>(n);
        }
        const auto n = value.get<std::int64_t>();
        // For an unsigned target the minimum is 0, so -1 is refused here. The test for n above 0
        // keeps a negative number from being cast into a huge one.
        if (n < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) >
                          static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())))
            fail(where, "is out of range");
        return static_cast<Integer>(n);
    }

private:
    // Only a reference: the parsed JSON must outlive this reader and the pointers it hands out.
    const Json& json_;
    std::string where_;
};

// Gives the value back so that the check can sit in a loop's condition; it runs before the first
// member is read, even for an empty list.
const Json& arrayAt(const Json& value, const std::string& where) {
    if (!value.is_array())
        fail(where, "expects a list");
    return value;
}

// The count must match exactly, so callers can index the result without checking its size.
std::vector<double> numbers(const Json& value, const std::string& where, std::size_t count) {
    if (!value.is_array() || value.size() != count)
        fail(where, "expects a list of " + std::to_string(count) + " numbers");
    std::vector<double> list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(Fields::numberOf(value[i], at(where, i)));
    return list;
}

// Four numbers: x, y, width and height. The origin may be negative, as for a display to the left
// of the main one, but an empty rectangle is refused.
Rect rectAt(const Json& value, const std::string& where) {
    const auto n = numbers(value, where, 4);
    if (n[2] <= 0 || n[3] <= 0)
        fail(where, "expects a positive width and height");
    return Rect{{n[0], n[1]}, {n[2], n[3]}};
}

std::vector<std::uint64_t> spacesAt(const Json& value, const std::string& where) {
    std::vector<std::uint64_t> spaces;
    for (std::size_t i = 0; i < arrayAt(value, where).size(); ++i)
        spaces.push_back(Fields::integerOf<std::uint64_t>(value[i], at(where, i)));
    return spaces;
}

// "#rrggbb": a square icon of that colour.
Image iconOf(const std::string& colour, const std::string& where) {
    // Checked in full before the conversion, since std::stoul would skip leading spaces, accept a
    // sign and stop quietly at the first bad character.
    const bool hex = colour.size() == 7 && colour[0] == '#' &&
                     colour.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
    if (!hex)
        fail(where, "expects a colour as #rrggbb");
    // Reads two digits from a position: "#ff8000" gives 255 at 1, 128 at 3 and 0 at 5.
    const auto channel = [&](std::size_t from) {
        return static_cast<std::uint8_t>(std::stoul(colour.substr(from, 2), nullptr, 16));
    };
    Image icon{iconSide, iconSide, {}};
    // One opaque pixel of four bytes each time round, 32 * 32 * 4 = 4096 bytes in all.
    for (int i = 0; i < iconSide * iconSide; ++i)
        icon.rgba.insert(icon.rgba.end(), {channel(1), channel(3), channel(5), 0xFF});
    return icon;
}

SimDisplay displayAt(const Json& json, const std::string& where) {
    const Fields f(json, where,
                   {"id", "main", "bounds", "pixels", "vendor", "online", "asleep", "mirrored",
                    "builtIn", "still", "capturable", "spaces", "currentSpace"});
    SimDisplay display;
    // The default is the very number refused next, so a missing id and an id of 0 end in the same
    // error. 0 can't be allowed: SimDesktop answers it when no display is online.
    display.id = f.integer<DisplayID>("id", 0);
    if (display.id == 0)
        fail(f.where("id"), "expects a display number other than 0");
    display.main = f.boolean("main", false);
    const auto* bounds = f.find("bounds");
    if (bounds == nullptr)
        fail(f.where("bounds"), "is missing");
    display.bounds = rectAt(*bounds, f.where("bounds"));
    // Without "pixels" a display has one pixel to a point, and a fraction is dropped: a width of
    // 1440.5 gives 1440 pixels.
    display.pixelWidth = static_cast<std::uint32_t>(display.bounds.size.width);
    display.pixelHeight = static_cast<std::uint32_t>(display.bounds.size.height);
    if (const auto* pixels = f.find("pixels")) {
        const auto n = numbers(*pixels, f.where("pixels"), 2);
        // The numbers arrive as doubles, so whole ones are told by comparing with their truncated
        // value; 1920.5 is refused and not rounded.
        if (n[0] < 1 || n[1] < 1 || n[0] > 65535 || n[1] > 65535 || n[0] != std::trunc(n[0]) ||
            n[1] != std::trunc(n[1]))
            fail(f.where("pixels"), "expects two whole numbers from 1 to 65535");
        display.pixelWidth = static_cast<std::uint32_t>(n[0]);
        display.pixelHeight = static_cast<std::uint32_t>(n[1]);
    }
    display.vendor = f.integer<std::uint32_t>("vendor", simVendor);
    display.online = f.boolean("online", true);
    display.asleep = f.boolean("asleep", false);
    display.mirrored = f.boolean("mirrored", false);
    display.builtIn = f.boolean("builtIn", false);
    display.still = f.boolean("still", false);
    display.capturable = f.boolean("capturable", true);
    if (const auto* spaces = f.find("spaces"))
        display.spaces = spacesAt(*spaces, f.where("spaces"));
    // A currentSpace in the file wins and isn't checked against the list of spaces. Without it the
    // first space is current, and with no spaces either the type's own default stays.
    if (f.find("currentSpace") != nullptr)
        display.currentSpace = f.integer<std::uint64_t>("currentSpace", 0);
    else if (!display.spaces.empty())
        display.currentSpace = display.spaces.front();
    return display;
}

SimVirtualScript scriptAt(const Json& json, const std::string& where) {
    const Fields f(json, where,
                   {"present", "lacksMake", "lacksSettings", "refuseMake", "refuseSettings",
                    "onlineAfter", "modeAfter", "refuseRemode", "remodeAfter", "offlineAfter",
                    "raises", "mirrorNew"});
    SimVirtualScript script;
    // Each default is the script's own value, so a key left out keeps what SimVirtualScript starts
    // with.
    script.present = f.boolean("present", script.present);
    script.lacksMake = f.boolean("lacksMake", script.lacksMake);
    script.lacksSettings = f.boolean("lacksSettings", script.lacksSettings);
    script.mirrorNew = f.boolean("mirrorNew", script.mirrorNew);
    if (const auto* raises = f.find("raises")) {
        // The size is tested before the two members are looked at, so a shorter list is never
        // indexed past its end.
        if (!raises->is_array() || raises->size() != 2 || !(*raises)[0].is_string() ||
            !(*raises)[1].is_string())
            fail(f.where("raises"), "expects [name, reason], two texts");
        script.raises.emplace((*raises)[0].get<std::string>(), (*raises)[1].get<std::string>());
    }
    script.refuseMake = f.boolean("refuseMake", script.refuseMake);
    script.refuseSettings = f.boolean("refuseSettings", script.refuseSettings);
    // Null is allowed for these delays and means that the step never happens: the display stays
    // offline, or accepted settings never become a mode.
    script.onlineAfter = f.delay("onlineAfter", script.onlineAfter);
    script.modeAfter = f.delay("modeAfter", script.modeAfter);
    script.refuseRemode = f.boolean("refuseRemode", script.refuseRemode);
    script.remodeAfter = f.delay("remodeAfter", script.remodeAfter);
    // Read as a delay like the others, so null passes there and has to be refused here, with a
    // message of its own.
    const auto offline = f.delay("offlineAfter", script.offlineAfter);
    if (!offline)
        fail(f.where("offlineAfter"), "expects a number: a released display always goes");
    script.offlineAfter = *offline;
    return script;
}

SimCaptureScript captureAt(const Json& json, const std::string& where) {
    const Fields f(json, where, {"screenRecording", "failStarts", "silent"});
    SimCaptureScript script;
    script.screenRecording = f.boolean("screenRecording", script.screenRecording);
    script.failStarts = f.integer<int>("failStarts", script.failStarts);
    // Read as a signed number, so that a negative count gets this message and not one about its
    // range.
    if (script.failStarts < 0)
        fail(f.where("failStarts"), "expects 0 or more");
    script.silent = f.boolean("silent", script.silent);
    return script;
}

// Whether the app is in front is a fact of the scene and not of the app, so it goes back through
// the reference, and parse sees to it that only one app claims it.
SimApp appAt(const Json& json, const std::string& where, bool& front) {
    const Fields f(json, where,
                   {"pid", "name", "bundleId", "regular", "desktop", "launchable", "hidden",
                    "front", "icon", "openError"});
    SimApp app;
    // A missing pid reads as 0 and is refused. As no app has pid 0, a window or element without a
    // pid can't match one by accident.
    app.pid = f.integer<Pid>("pid", 0);
    if (app.pid <= 0)
        fail(f.where("pid"), "expects a process id above 0");
    app.name = f.text("name");
    app.bundleID = f.text("bundleId");
    app.regular = f.boolean("regular", true);
    app.desktop = f.boolean("desktop", false);
    app.launchable = f.boolean("launchable", true);
    app.hidden = f.boolean("hidden", false);
    front = f.boolean("front", false);
    if (const auto colour = f.text("icon"))
        app.icon = iconOf(*colour, f.where("icon"));
    app.openError = f.text("openError");
    return app;
}

SimWindow windowAt(const Json& json, const std::string& where) {
    const Fields f(json, where,
                   {"number", "pid", "title", "bounds", "layer", "onScreen", "spaces",
                    "minimized", "subrole", "fullScreen"});
    SimWindow window;
    window.number = f.integer<WindowNumber>("number", 0);
    if (window.number == 0)
        fail(f.where("number"), "expects a window number other than 0");
    // Left at 0 when missing; parse then refuses the window, as it names no app.
    window.pid = f.integer<Pid>("pid", 0);
    window.title = f.text("title").value_or("");
    const auto* bounds = f.find("bounds");
    if (bounds == nullptr)
        fail(f.where("bounds"), "is missing");
    window.bounds = rectAt(*bounds, f.where("bounds"));
    window.layer = f.integer<std::int64_t>("layer", 0);
    window.onScreen = f.boolean("onScreen", true);
    if (const auto* spaces = f.find("spaces"))
        window.spaces = spacesAt(*spaces, f.where("spaces"));
    window.minimized = f.boolean("minimized", false);
    // Being minimized wins over "onScreen", even when the file sets both to true.
    if (window.minimized)
        window.onScreen = false;
    // Without a subrole the type's own default is kept.
    window.subrole = f.text("subrole").value_or(window.subrole);
    window.fullScreen = f.boolean("fullScreen", false);
    return window;
}

SimElement elementAt(const Json& json, const std::string& where) {
    const Fields f(json, where, {"number", "pid", "role", "subrole", "frame", "text", "sends"});
    SimElement element;
    element.number = f.integer<std::uint32_t>("number", 0);
    if (element.number == 0)
        fail(f.where("number"), "expects an element number other than 0");
    element.pid = f.integer<Pid>("pid", 0);
    const auto role = f.text("role");
    if (!role)
        fail(f.where("role"), "is missing");
    element.role = *role;
    element.subrole = f.text("subrole");
    if (const auto* frame = f.find("frame"))
        element.frame = rectAt(*frame, f.where("frame"));
    // Held as UTF-16 units, the measure in which typeLocked edits and selects: "a" followed by
    // U+1F600 has length 3, so its caret starts at 3.
    const auto text = UnicodeText::unicode(UnicodeText::validUtf8(f.text("text").value_or("")));
    element.text.assign(reinterpret_cast<const char16_t*>(text.getBuffer()),
                        static_cast<std::size_t>(text.length()));
    // The caret waits at the end of what the field holds.
    element.selectionStart = static_cast<std::int64_t>(element.text.size());
    element.sends = f.boolean("sends", false);
    return element;
}

} // namespace

// One display of 1920 by 1080 with the cursor at its centre. Parsing borrows this display for a
// scene that lists none.
SimScene SimScene::standard() {
    SimScene scene;
    SimDisplay display;
    display.id = 1;
    display.main = true;
    display.bounds = Rect{{0, 0}, {1920, 1080}};
    display.pixelWidth = 1920;
    display.pixelHeight = 1080;
    display.vendor = simVendor;
    display.spaces = {1};
    display.currentSpace = 1;
    scene.displays.push_back(display);
    scene.cursor = Point{960, 540};
    return scene;
}

// Order matters: displays come first, as the cursor's default needs the main one, and apps come
// before windows and elements, whose pids are checked against them.
SimScene SimScene::parse(const std::string& text) {
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& error) {
        // Turns the library's exception into the scene's own, so callers need to catch only Error
        // for bad text.
        throw Error(std::string("not JSON (") + error.what() + ")");
    }
    const Fields f(json, "",
                   {"displays", "virtualDisplays", "capture", "apps", "windows", "spacesReadable",
                    "spaceKeys", "locked", "lockAfter", "cursor", "lockScreen", "elements",
                    "focus", "activationDelay"});
    SimScene scene;
    const auto* displays = f.find("displays");
    // A missing key gives the standard display, but an empty list is taken as written and refused
    // below.
    if (displays == nullptr)
        scene.displays = standard().displays;
    else
        for (std::size_t i = 0; i < arrayAt(*displays, "displays").size(); ++i)
            scene.displays.push_back(displayAt((*displays)[i], at("displays", i)));
    if (scene.displays.empty() || scene.displays.size() > mostDisplays)
        fail("displays", "expects from 1 to " + std::to_string(mostDisplays) + " displays");
    std::set<DisplayID> displayIDs;
    // A set's insert reports false for a number it already holds, so the error points at the
    // second of two equal ids, for example "displays[1].id".
    for (std::size_t i = 0; i < scene.displays.size(); ++i)
        if (!displayIDs.insert(scene.displays[i].id).second)
            fail(at(at("displays", i), "id"), "is taken by an earlier display");
    // Afterwards at least one display is main, which the cursor's default below relies on; front()
    // is fine as the list can't be empty here. Several may be marked main, and SimDesktop then
    // takes the first that is online.
    if (std::none_of(scene.displays.begin(), scene.displays.end(),
                     [](const SimDisplay& d) { return d.main; }))
        scene.displays.front().main = true;

    if (const auto* script = f.find("virtualDisplays"))
        scene.virtualDisplays = scriptAt(*script, "virtualDisplays");
    if (const auto* capture = f.find("capture"))
        scene.capture = captureAt(*capture, "capture");

    std::set<Pid> pids;
    if (const auto* apps = f.find("apps")) {
        for (std::size_t i = 0; i < arrayAt(*apps, "apps").size(); ++i) {
            bool front = false;
            scene.apps.push_back(appAt((*apps)[i], at("apps", i), front));
            if (!pids.insert(scene.apps.back().pid).second)
                fail(at(at("apps", i), "pid"), "is taken by an earlier app");
            // Tested before the front app is stored, so the second app to claim the front is the
            // one refused.
            if (front && scene.front)
                fail(at(at("apps", i), "front"), "another app is already in front");
            if (front)
                scene.front = scene.apps.back().pid;
        }
    }
    if (const auto* windows = f.find("windows")) {
        std::set<WindowNumber> numbers;
        for (std::size_t i = 0; i < arrayAt(*windows, "windows").size(); ++i) {
            const auto where = at("windows", i);
            scene.windows.push_back(windowAt((*windows)[i], where));
            if (!numbers.insert(scene.windows.back().number).second)
                fail(at(where, "number"), "is taken by an earlier window");
            // The set is empty when the scene has no apps, so any window is then refused.
            if (!pids.contains(scene.windows.back().pid))
                fail(at(where, "pid"), "names no app of the scene");
        }
    }
    if (const auto* elements = f.find("elements")) {
        std::set<std::uint32_t> numbers;
        for (std::size_t i = 0; i < arrayAt(*elements, "elements").size(); ++i) {
            const auto where = at("elements", i);
            scene.elements.push_back(elementAt((*elements)[i], where));
            if (!numbers.insert(scene.elements.back().number).second)
                fail(at(where, "number"), "is taken by an earlier element");
            if (!pids.contains(scene.elements.back().pid))
                fail(at(where, "pid"), "names no app of the scene");
        }
        // Read inside this branch because it is checked against the element numbers gathered here;
        // a focus without elements fails in the branch below. An explicit 0 fails as well, as no
        // element may have it.
        if (f.find("focus") != nullptr) {
            scene.focus = f.integer<std::uint32_t>("focus", 0);
            if (!numbers.contains(*scene.focus))
                fail("focus", "names no element of the scene");
        }
    } else if (f.find("focus") != nullptr) {
        fail("focus", "names no element of the scene");
    }
    scene.spacesReadable = f.boolean("spacesReadable", true);
    if (const auto* keys = f.find("spaceKeys")) {
        if (!keys->is_object())
            fail("spaceKeys", "expects an object of hot key ids and true or false");
        for (const auto& [id, enabled] : keys->items()) {
            if (!enabled.is_boolean())
                fail(at("spaceKeys", id), "expects true or false");
            // The ids are taken as they are written, with no check that such a hot key exists.
            scene.hotKeys[id] = enabled.get<bool>();
        }
    }
    scene.locked = f.boolean("locked", false);
    scene.lockAfter = f.delay("lockAfter", scene.lockAfter);
    // Read as a plain number, unlike lockAfter, so null is refused: an activation may be slow but
    // can't be set to never come. The sign needs a check of its own below, which delay would have
    // made.
    scene.activationDelay = f.number("activationDelay", scene.activationDelay);
    if (scene.activationDelay < 0)
        fail("activationDelay", "expects a delay of 0 seconds or more");
    if (const auto* lockScreen = f.find("lockScreen")) {
        const Fields l(*lockScreen, "lockScreen",
                       {"passwordSHA256", "reveal", "fieldTakesFocus", "noticeAfter"});
        auto& config = scene.lockScreen;
        config.passwordSHA256 = l.text("passwordSHA256");
        // The typed text's digest is compared with this as text, so the case of the digits
        // matters. Leaving the key out is allowed and means that no text unlocks the screen.
        if (config.passwordSHA256 &&
            (config.passwordSHA256->size() != 64 ||
             config.passwordSHA256->find_first_not_of("0123456789abcdef") != std::string::npos))
            fail(l.where("passwordSHA256"), "expects 64 lower-case hex digits");
        static const std::map<std::string, SimLockScreen::Reveal> reveals = {
            {"shown", SimLockScreen::Reveal::shown},
            {"leftArrow", SimLockScreen::Reveal::leftArrow},
            {"backgroundClick", SimLockScreen::Reveal::backgroundClick},
            {"pictureClick", SimLockScreen::Reveal::pictureClick},
            {"never", SimLockScreen::Reveal::never}};
        // Without the key the type's own default reveal stays; an unknown name is an error, not a
        // fallback.
        if (const auto reveal = l.text("reveal")) {
            const auto found = reveals.find(*reveal);
            if (found == reveals.end())
                fail(l.where("reveal"), "expects shown, leftArrow, backgroundClick, pictureClick "
                                        "or never");
            config.reveal = found->second;
        }
        config.fieldTakesFocus = l.boolean("fieldTakesFocus", true);
        const auto notice = l.delay("noticeAfter", 0.0);
        // Null, elsewhere never, counts as 0 here: the notice of a change in the lock is always
        // sent.
        config.noticeAfter = notice.value_or(0.0);
    }
    if (const auto* cursor = f.find("cursor")) {
        const auto n = numbers(*cursor, "cursor", 2);
        scene.cursor = Point{n[0], n[1]};
    } else {
        // Always finds one, as a main display was ensured above. The display's origin is added:
        // one of 1280 by 720 at x 1920 and y 0 puts the cursor at (2560, 360).
        const auto& main = *std::find_if(scene.displays.begin(), scene.displays.end(),
                                         [](const SimDisplay& d) { return d.main; });
        scene.cursor = Point{main.bounds.origin.x + main.bounds.size.width / 2,
                             main.bounds.origin.y + main.bounds.size.height / 2};
    }
    return scene;
}

// Every failure comes out as Error with the file's path in front, whether the file is missing, too
// large, unreadable or wrong inside.
SimScene SimScene::load(const std::filesystem::path& file) {
    std::error_code error;
    // The form with an error code doesn't throw for a missing file. The size is known before
    // anything is read, so a huge file never gets into memory.
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        throw Error(file.string() + ": " + error.message());
    if (size > largestSceneFile)
        throw Error(file.string() + ": larger than a scene can be");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that couldn't be opened leaves the stream failed without having reached an end. An
    // empty file passes here and is refused by parse as not being JSON.
    if (!in && !in.eof())
        throw Error(file.string() + ": can't be read");
    try {
        return parse(text.str());
    } catch (const Error& problem) {
        // Puts the path before the place in the scene, as in "scene.json: windows[2].pid: names no
        // app of the scene".
        throw Error(file.string() + ": " + problem.what());
    }
}

} // namespace orvanta
