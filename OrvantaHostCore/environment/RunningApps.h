#pragma once

#include "OrvantaKit/support/Bytes.h"
#include "OrvantaKit/support/Geometry.h"
#include "platform/desktop/Workspace.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// The Mac's regular apps as the host environment lists them.
namespace RunningApps {

// One running app. A value; any thread.
struct Entry {
    std::int32_t pid = 0;
    std::string name;
    std::optional<Bytes> iconPNG;

    bool operator==(const Entry&) const = default;
};

// The apps the device may switch to, over the desktop's workspace and window list: listed in
// window order with their icons, activated on request, the one in front, whether one has
// windows. Main thread; the live environment's app closures share one for the process, and with
// it the icon cache, which is never emptied: an app keeps the first icon it was listed with.
class Catalog {
public:
    // Icons go to the device at this size, in pixels.
    static constexpr int iconSide = 128;

    Catalog(std::shared_ptr<Workspace> workspace, std::shared_ptr<WindowServer> windows, Pid self);

    // The regular apps but this process, those with a window in front first, then by name.
    std::vector<Entry> list();
    // Whether the activation was asked of the system; a failure it reports later is logged.
    bool activate(Pid pid);
    // The front app when it is a regular one with a window, and not the desktop itself.
    std::optional<Pid> frontApp() const;
    // Whether the app owns a normal-level window, on screen or not.
    bool hasWindows(Pid pid) const;

    // The icon as a PNG of 128 × 128 pixels; none when it cannot be drawn.
    static std::optional<Bytes> iconPNG(const Image& icon);

private:
    std::optional<Bytes> cachedIcon(const RunningApp& app);

    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<WindowServer> windows_;
    Pid self_;
    std::map<std::string, Bytes> icons_;
};

} // namespace RunningApps

} // namespace orvanta
