#pragma once

#include "platform/desktop/DisplayServer.h"
#include "platform/desktop/Workspace.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {

// One display of the simulated desktop. A virtual display also carries what it was made with.
struct SimDisplay {
    DisplayID id = 0;
    bool main = false;
    Rect bounds{}; // points
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    std::uint32_t vendor = 0;
    bool online = true;
    bool asleep = false;
    bool mirrored = false;
    bool hasMode = true;
    // The machine's own panel, such as a laptop's.
    bool builtIn = false;
    // Its picture never changes: the capture gets one picture, then idle samples.
    bool still = false;
    // Listed among the displays the capture can see.
    bool capturable = true;
    // Its Spaces in order, and the one it shows.
    std::vector<std::uint64_t> spaces{};
    std::optional<std::uint64_t> currentSpace{};
    // Set for a virtual display only.
    std::optional<VirtualDisplayDescriptor> descriptor{};
    std::optional<VirtualDisplaySettings> settings{};

    bool operator==(const SimDisplay&) const = default;
};

struct SimApp {
    Pid pid = 0;
    std::optional<std::string> name{};
    std::optional<std::string> bundleID{};
    bool regular = true;
    bool desktop = false;
    bool launchable = true;
    bool hidden = false;
    std::optional<Image> icon{};
    // When set, opening the app fails with this text.
    std::optional<std::string> openError{};
    // False: the app does not answer the accessibility interface (each call times out).
    bool answers = true;
    // The two flags an assistive app sets on an app before reading its elements.
    bool manualAccessibility = false;
    bool enhancedUserInterface = false;

    bool operator==(const SimApp&) const = default;
};

// An element in one of an app's windows that a click or the keyboard focus lands on: a text
// field, a text area, a button, a label.
struct SimElement {
    std::uint32_t number = 0;
    Pid pid = 0;
    std::string role{};
    std::optional<std::string> subrole{};
    // None: the app does not tell where it is.
    std::optional<Rect> frame{};
    // What it holds, and the selection in it (UTF-16 units; a caret when its length is 0).
    std::u16string text{};
    std::int64_t selectionStart = 0;
    std::int64_t selectionLength = 0;
    // Return sends what the field holds and empties it, as a chat's field does.
    bool sends = false;

    bool operator==(const SimElement&) const = default;
};

struct SimWindow {
    WindowNumber number = 0;
    Pid pid = 0;
    std::string title{};
    Rect bounds{};
    std::int64_t layer = 0;
    bool onScreen = true;
    std::vector<std::uint64_t> spaces{};
    // What the accessibility interface tells and changes.
    bool minimized = false;
    std::string subrole = "AXStandardWindow";
    bool fullScreen = false;
    // The frame to go back to when the window leaves full screen.
    std::optional<Rect> windowedBounds{};
    // The app lists the window among its accessibility windows (one it leaves out is still
    // listed by the window server, and answers once it is in front).
    bool accessible = true;
    // Quirks of the apps the host meets: the app answers every frame with an error and keeps
    // its own; the window never reaches full screen; its next full screen lands on this display
    // instead of its own (once); its element no longer answers; its Window-menu item shows no
    // mark while it is minimised.
    bool refusesFrames = false;
    bool refusesFullScreen = false;
    std::optional<DisplayID> fullScreenElsewhere{};
    bool deadElement = false;
    bool unmarkedWhenMinimized = false;

    bool operator==(const SimWindow&) const = default;
};

// How the simulated display server treats virtual displays: each delay in seconds, none for
// never.
struct SimVirtualScript {
    bool present = true;
    // The calls that make a display and apply its settings missing from the server.
    bool lacksMake = false;
    bool lacksSettings = false;
    // Making the display refused.
    bool refuseMake = false;
    // The first settings refused.
    bool refuseSettings = false;
    std::optional<double> onlineAfter = 0.0;
    // From the first settings until the display has its mode.
    std::optional<double> modeAfter = 0.0;
    // Re-modes refused.
    bool refuseRemode = false;
    // From a re-mode until the display's bounds take the new size.
    std::optional<double> remodeAfter = 0.0;
    // From its release until the display goes offline.
    double offlineAfter = 0.0;
    // Set: making a display raises this failure (a name and a reason).
    std::optional<std::pair<std::string, std::string>> raises{};
    // New displays come up in a mirror set, as a saved Displays setting can have them.
    bool mirrorNew = false;

    bool operator==(const SimVirtualScript&) const = default;
};

// The simulated lock screen: how its password field comes up and what unlocks it. The password is
// known only by its SHA-256, so no scene file or state holds it.
struct SimLockScreen {
    // What brings the password field up: it shows at once, or after the left arrow key, a click
    // on the lock screen's background or on the user's picture; never: it never shows.
    enum class Reveal { shown, leftArrow, backgroundClick, pictureClick, never };

    // Lower-case hex; none: no text unlocks the screen.
    std::optional<std::string> passwordSHA256{};
    Reveal reveal = Reveal::shown;
    // Whether a click on the shown field gives it the keyboard focus.
    bool fieldTakesFocus = true;
    // From a change of the lock until the system announces it.
    double noticeAfter = 0.0;

    bool operator==(const SimLockScreen&) const = default;
};

// How the simulated desktop's capture behaves.
struct SimCaptureScript {
    // Whether the user lets the host record the screen.
    bool screenRecording = true;
    // The next starts of a stream fail.
    int failStarts = 0;
    // The desktop's sound: a tone, or silence.
    bool silent = false;

    bool operator==(const SimCaptureScript&) const = default;
};

// The whole state a simulated desktop starts from: what a scene file describes. A plain value.
//
// A scene file is one JSON object; every key may be left out, and a key it does not know is an
// error. Rectangles are [x, y, width, height] in points, delays seconds (null: never).
//   "displays": [{"id", "main", "bounds", "pixels": [w, h], "vendor", "online", "asleep",
//                 "mirrored", "builtIn", "still", "capturable", "spaces": [ids], "currentSpace"}]
//                (default: one 1920×1080 pt)
//   "virtualDisplays": {"present", "lacksMake", "lacksSettings", "refuseMake", "refuseSettings",
//                       "onlineAfter", "modeAfter", "refuseRemode", "remodeAfter", "offlineAfter",
//                       "raises": [name, reason], "mirrorNew"}
//   "apps": [{"pid", "name", "bundleId", "regular", "desktop", "launchable", "hidden", "front",
//             "icon": "#rrggbb", "openError"}]
//   "windows": [{"number", "pid", "title", "bounds", "layer", "onScreen", "spaces": [ids],
//                "minimized", "subrole", "fullScreen"}]    (front to back)
//   "capture": {"screenRecording", "failStarts", "silent"}
//   "elements": [{"number", "pid", "role", "subrole", "frame", "text", "sends"}]
//                (front to back; the caret at the end of the text), "focus": element number
//   "spacesReadable", "spaceKeys": {"79": true, "81": false}, "locked", "lockAfter",
//   "activationDelay",
//   "cursor": [x, y],
//   "lockScreen": {"passwordSHA256", "reveal": "shown" | "leftArrow" | "backgroundClick" |
//                  "pictureClick" | "never", "fieldTakesFocus", "noticeAfter"}
struct SimScene {
    std::vector<SimDisplay> displays;
    SimVirtualScript virtualDisplays;
    SimCaptureScript capture;
    std::vector<SimApp> apps;
    // Front to back.
    std::vector<SimWindow> windows;
    std::optional<Pid> front;
    bool spacesReadable = true;
    // Symbolic hot keys by id ("79", "81"); a missing id is one the settings do not mention.
    std::map<std::string, bool> hotKeys;
    bool locked = false;
    // From a lock request until the lock screen shows; none: it never does.
    std::optional<double> lockAfter = 0.0;
    Point cursor;
    // How long a window takes to enter or leave full screen.
    double fullScreenDelay = 0.8;
    // From a request that brings an app to the front (opening it, pressing one of its Window
    // menu items) until it is the front app, as the system's activation takes a moment.
    double activationDelay = 0.1;
    // Whether the accessibility interface tells a window's window-server number.
    bool windowNumbersKnown = true;
    SimLockScreen lockScreen;
    // Front to back.
    std::vector<SimElement> elements;
    // The element with the keyboard focus; none: nothing focused can be read.
    std::optional<std::uint32_t> focus;

    bool operator==(const SimScene&) const = default;

    // What the simulated desktop is without a scene: one 1920×1080 pt display.
    static SimScene standard();

    // A scene file that cannot be used, with what is wrong and where.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Reads a scene from its JSON text; throws `Error`.
    static SimScene parse(const std::string& json);
    // Reads a scene file; throws `Error` (also for a file that cannot be read).
    static SimScene load(const std::filesystem::path& file);
};

} // namespace orvanta
