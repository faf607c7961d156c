#pragma once

#include <string>
#include <vector>

namespace orvanta {

// Whether a copy of the host is installed, and which running copies an installed one supersedes.
// A copy is named by its executable's path; it is installed when that lies inside /usr, /opt or
// the user's ~/.local, where a package or the user's own install puts it. A build run from a work
// tree or a download is not. Pure functions of paths (symbolic links are resolved); any thread.
namespace InstallLocation {

bool isInstalled(const std::string& path, const std::string& home);
// True when this copy is not installed and at least one of the others is.
bool shouldGiveWay(const std::string& self, const std::vector<std::string>& others,
                   const std::string& home);
// When this copy is installed, the others that are not, in their order; otherwise none.
std::vector<std::string> superseded(const std::string& self, const std::vector<std::string>& others,
                                    const std::string& home);

} // namespace InstallLocation
} // namespace orvanta
