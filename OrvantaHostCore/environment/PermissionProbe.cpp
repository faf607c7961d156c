/*
 * Answers the host's questions about permissions, restarts and Spaces by passing them to the
 * platform helpers and reducing the replies to plain values. The restart answer combines automatic
 * login with an encryption state that the caller supplies, usable from fileVaultIsOn. SpaceQueries
 * checks before each query that the desktop tells its Spaces, and turns each gap in the data into
 * an empty result.
 */
#include "OrvantaHostCore/environment/PermissionProbe.h"

#include "OrvantaKit/support/Log.h"
#include "platform/linux/AutoLogin.h"
#include "platform/linux/BlockDevices.h"
#include "platform/linux/RunProgram.h"

#include <algorithm>

namespace orvanta::PermissionProbe {

std::set<HostPermission> missingPermissions() {
    return {};
}

void requestScreenRecording() {}

void promptForAccessibility() {}

std::optional<std::string> autoLoginUser(const std::filesystem::path& root) {
    return AutoLogin::user(root);
}

RestartReadiness restartReadiness(bool fileVaultOn, const std::filesystem::path& root) {
    // Automatic login is looked at first, so a configured user gives ready even with encryption
    // on.
    if (autoLoginUser(root))
        return RestartReadiness::ready;
    return fileVaultOn ? RestartReadiness::fileVaultBlocksAutoLogin
                       : RestartReadiness::autoLoginOff;
}

bool fileVaultIsOn(const std::string& program) {
    // With --inverse, lsblk nests the underlying devices beneath the mounted volume, so an
    // encrypted layer is found below the entry for "/".
    const auto run = runProgram(program, {"--json", "--inverse", "--output", "TYPE,MOUNTPOINTS"},
                                lsblkLargestOutput, lsblkLimit);
    if (!run.output) {
        Log::line("host: running " + program + " failed: " + run.failure +
                  " — assuming FileVault is off");
        return false;
    }
    return BlockDevices::rootOnCrypt(*run.output);
}

std::string spaceKeysText(const Spaces& spaces) {
    std::string text;
    for (const char* id : {"79", "81"}) {
        // Three states: no stored setting reads "default", otherwise "on" or "off".
        const auto enabled = spaces.hotKeyEnabled(id);
        if (!text.empty())
            text += ", ";
        text += std::string(id) + " " + (!enabled ? "default" : *enabled ? "on" : "off");
    }
    return text;
}

SpaceQueries::SpaceQueries(std::shared_ptr<const Spaces> spaces) : spaces_(std::move(spaces)) {}

bool SpaceQueries::readable() const {
    if (spaces_->spacesReadable())
        return true;
    // The exchange sets the flag and tells its old value in one step, so threads asking together
    // still log one line per object.
    if (!told_.exchange(true))
        Log::line("host: macOS doesn't say its Spaces' order — Space keys go left, each press "
                  "checked");
    return false;
}

std::optional<std::uint64_t> SpaceQueries::currentSpace(DisplayID display) const {
    if (!readable())
        return std::nullopt;
    const auto spaces = spaces_->displaySpaces(display);
    if (!spaces)
        return std::nullopt;
    return spaces->current;
}

std::optional<std::int64_t> SpaceQueries::spaceDistance(WindowNumber window,
                                                        DisplayID display) const {
    if (!readable())
        return std::nullopt;
    const auto spaces = spaces_->displaySpaces(display);
    if (!spaces || !spaces->current)
        return std::nullopt;
    const auto windowSpaces = spaces_->windowSpaces(window);
    if (!windowSpaces || windowSpaces->empty())
        return std::nullopt;
    const auto& order = spaces->order;
    const auto current = std::find(order.begin(), order.end(), *spaces->current);
    // Without the current Space in the order there is nothing to measure from.
    if (current == order.end())
        return std::nullopt;
    // Walks the display's order, not the window's list: with order 10, 20, 30, current 20 and a
    // window on 30 and 10, the match is 10 and the result 0 - 1 = -1.
    for (auto at = order.begin(); at != order.end(); ++at)
        if (std::find(windowSpaces->begin(), windowSpaces->end(), *at) != windowSpaces->end())
            return static_cast<std::int64_t>(at - current);
    return std::nullopt;
}

} // namespace orvanta::PermissionProbe
