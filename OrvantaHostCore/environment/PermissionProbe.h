#pragma once

#include "OrvantaHostCore/environment/HostStatus.h"
#include "OrvantaKit/support/Geometry.h"
#include "platform/desktop/Spaces.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orvanta {

// The questions the host asks the system, and the prompts it raises: missing permissions, disk
// encryption, automatic login and the readiness for a restart that follows from them, Spaces and
// the Space keys.
namespace PermissionProbe {

// This system asks no permission to capture the screen or post input: nothing is ever missing,
// and the prompts have nothing to ask. Any thread.
std::set<HostPermission> missingPermissions();
void requestScreenRecording();
void promptForAccessibility();

// The user the display manager logs in automatically; none when automatic login is off. Any
// thread.
std::optional<std::string> autoLoginUser(const std::filesystem::path& root = "/");
// Whether the machine comes back by itself after a restart: it does when it logs in
// automatically; otherwise the disk's encryption is what stands in the way, or automatic login
// being off.
RestartReadiness restartReadiness(bool fileVaultOn, const std::filesystem::path& root = "/");

// Where the disk's encryption is read from.
inline constexpr const char* lsblk = "/usr/bin/lsblk";
// Whether the file system at "/" lives on an encrypted volume, as lsblk tells. A run that fails,
// hangs or talks without end counts as off, with one line. Any thread; blocks its caller for at
// most `lsblkLimit`.
bool fileVaultIsOn(const std::string& program = lsblk);
// lsblk answers at once; one that takes longer is stuck.
inline constexpr double lsblkLimit = 2.0;
// Its tree is a few kilobytes even with many disks.
inline constexpr std::size_t lsblkLargestOutput = 1024 * 1024;

// The text for the log of the two Space-switch keys' settings, "79 on, 81 default".
std::string spaceKeysText(const Spaces& spaces);

// The Spaces queries over the desktop's Spaces. When the desktop does not tell its Spaces, every
// query gives none and one line says so at the first query. Any thread.
class SpaceQueries {
public:
    explicit SpaceQueries(std::shared_ptr<const Spaces> spaces);

    // The id of the Space the display shows.
    std::optional<std::uint64_t> currentSpace(DisplayID display) const;
    // How many Spaces the window's Space lies from the display's current one in the display's
    // order (negative: to the left); for a window on several Spaces, the first in that order.
    std::optional<std::int64_t> spaceDistance(WindowNumber window, DisplayID display) const;

private:
    bool readable() const;

    std::shared_ptr<const Spaces> spaces_;
    mutable std::atomic<bool> told_{false};
};

} // namespace PermissionProbe

} // namespace orvanta
