/*
 * Judges from its path alone whether a copy is installed, and builds both sides of one rule on
 * that answer: a copy outside the install folders gives way to an installed one, and an installed
 * one picks the copies it supersedes. Two copies of the same kind never act on each other here,
 * whichever started first.
 */
#include "Orvanta_Host/launch/InstallLocation.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// Links resolved as far as the path exists, "." and ".." removed.
std::string normalised(const std::string& path) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::path(path), error);
    // A path that can't be resolved, for instance below a folder this user can't enter, is still
    // judged, by its text alone.
    if (error)
        return fs::path(path).lexically_normal().string();
    return resolved.string();
}

} // namespace

bool InstallLocation::isInstalled(const std::string& path, const std::string& home) {
    std::vector<std::string> roots{"/usr", "/opt"};
    if (!home.empty())
        roots.push_back(home + "/.local");
    const std::string where = normalised(path);
    // A root itself is not inside it: only what lies below counts.
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        // The slash keeps neighbours out: /opt/orvanta/host lies below /opt, /optional/host
        // doesn't. Roots are normalised too, so a linked home folder still matches.
        return where.starts_with(normalised(root) + "/");
    });
}

bool InstallLocation::shouldGiveWay(const std::string& self, const std::vector<std::string>& others,
                                    const std::string& home) {
    if (isInstalled(self, home))
        return false;
    return std::any_of(others.begin(), others.end(),
                       [&](const std::string& other) { return isInstalled(other, home); });
}

std::vector<std::string> InstallLocation::superseded(const std::string& self,
                                                     const std::vector<std::string>& others,
                                                     const std::string& home) {
    if (!isInstalled(self, home))
        return {};
    std::vector<std::string> chosen;
    std::copy_if(others.begin(), others.end(), std::back_inserter(chosen),
                 [&](const std::string& other) { return !isInstalled(other, home); });
    return chosen;
}

} // namespace orvanta
