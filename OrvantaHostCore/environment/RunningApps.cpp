/*
 * Builds the list of apps the device can switch to and carries out the switch. Listing joins two
 * sources by pid: the workspace gives the apps, the window server their front-to-back order. Icons
 * are scaled, encoded as PNG and cached on the way. Activation and the front app query look the
 * pid up in a newly fetched app list, so they don't depend on an earlier listing.
 */
#include "OrvantaHostCore/environment/RunningApps.h"

#include "OrvantaKit/support/Log.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <limits>

namespace orvanta::RunningApps {
namespace {

// The app's key in the icon cache: its bundle identifier, or its pid when it has none.
std::string iconKey(const RunningApp& app) {
    return app.bundleID.value_or(std::to_string(app.pid));
}

} // namespace

Catalog::Catalog(std::shared_ptr<Workspace> workspace, std::shared_ptr<WindowServer> windows,
                 Pid self)
    : workspace_(std::move(workspace)), windows_(std::move(windows)), self_(self) {}

std::vector<Entry> Catalog::list() {
    std::vector<RunningApp> apps;
    for (auto& app : workspace_->runningApps())
        if (app.regular && app.pid != self_)
            apps.push_back(std::move(app));

    // The order of the apps' first on-screen normal windows, front to back.
    std::map<Pid, std::size_t> rank;
    // emplace keeps an owner's first entry, so ranks count apps rather than windows: owners 7, 9,
    // 7 give 7 rank 0 and 9 rank 1. An unavailable window list leaves every app unranked.
    for (const auto& window : windows_->windowList(true).value_or(std::vector<ServerWindow>{}))
        if (window.layer == 0)
            rank.emplace(window.owner, rank.size());
    const auto rankOf = [&](const RunningApp& app) {
        const auto found = rank.find(app.pid);
        // Apps without a ranked window share the largest value, which sorts them last and leaves
        // their names to decide.
        return found == rank.end() ? std::numeric_limits<std::size_t>::max() : found->second;
    };
    std::stable_sort(apps.begin(), apps.end(), [&](const RunningApp& a, const RunningApp& b) {
        const auto ra = rankOf(a);
        const auto rb = rankOf(b);
        if (ra != rb)
            return ra < rb;
        return a.name.value_or("") < b.name.value_or("");
    });

    std::vector<Entry> entries;
    for (const auto& app : apps)
        entries.push_back(Entry{app.pid, app.name.value_or("App"), cachedIcon(app)});
    return entries;
}

std::optional<Bytes> Catalog::cachedIcon(const RunningApp& app) {
    const std::string key = iconKey(app);
    if (const auto found = icons_.find(key); found != icons_.end())
        return found->second;
    const auto icon = workspace_->appIcon(app.pid);
    // Failures are not cached, so the next listing tries this app again.
    if (!icon)
        return std::nullopt;
    auto png = iconPNG(*icon);
    if (png)
        icons_.emplace(key, *png);
    return png;
}

std::optional<Bytes> Catalog::iconPNG(const Image& icon) {
    // Widened before multiplying so that large sizes don't overflow int. The match matters because
    // QImage reads the buffer by these dimensions without a length of its own.
    const auto expected = static_cast<std::size_t>(icon.width) * icon.height * 4;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected)
        return std::nullopt;
    // This image borrows the icon's pixels instead of copying them, so the icon must outlive it.
    const QImage source(icon.rgba.data(), icon.width, icon.height, icon.width * 4,
                        QImage::Format_RGBA8888);
    // The aspect ratio is ignored, so an icon of 200 × 100 is stretched to fill the square.
    const QImage drawn =
        source.scaled(iconSide, iconSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (drawn.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!drawn.save(&buffer, "PNG"))
        return std::nullopt;
    return Bytes(bytes.begin(), bytes.end());
}

bool Catalog::activate(Pid pid) {
    const auto apps = workspace_->runningApps();
    const auto app =
        std::find_if(apps.begin(), apps.end(), [pid](const RunningApp& a) { return a.pid == pid; });
    if (app == apps.end() || !app->regular || !app->launchable) {
        Log::line("host: app switch refused — pid " + std::to_string(pid) +
                  " is not a running app");
        return false;
    }
    workspace_->unhide(pid);
    // The name is captured by value because the callback may run after this method's local app
    // list is gone.
    workspace_->open(pid, [name = app->name.value_or("app")](std::optional<std::string> error) {
        if (error)
            Log::line("host: activating " + name + " failed: " + *error);
    });
    return true;
}

std::optional<Pid> Catalog::frontApp() const {
    const auto front = workspace_->frontmostApp();
    if (!front)
        return std::nullopt;
    const auto apps = workspace_->runningApps();
    const auto app = std::find_if(apps.begin(), apps.end(),
                                  [&](const RunningApp& a) { return a.pid == *front; });
    if (app == apps.end() || !app->regular || app->desktop)
        return std::nullopt;
    // An unknown count is treated like zero: no front app is reported.
    const auto windows = workspace_->accessibleWindowCount(*front);
    if (!windows || *windows == 0)
        return std::nullopt;
    return front;
}

bool Catalog::hasWindows(Pid pid) const {
    // Asks with false where list asks with true, so windows that are off screen count here as
    // well.
    const auto list = windows_->windowList(false);
    if (!list)
        return false;
    return std::any_of(list->begin(), list->end(), [pid](const ServerWindow& window) {
        return window.owner == pid && window.layer == 0;
    });
}

} // namespace orvanta::RunningApps
