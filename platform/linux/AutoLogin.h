#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta {

// Who the display manager logs in without a password, from its configuration.
namespace AutoLogin {

// The user the display manager that "display-manager.service" names (GDM, LightDM or SDDM) logs
// in automatically, read from its configuration files under `root`; none when automatic login is
// off, the display manager is another one or none, or nothing can be read. Any thread.
std::optional<std::string> user(const std::filesystem::path& root = "/");

} // namespace AutoLogin

} // namespace orvanta
