#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// This machine's name as its owner sees it: the pretty host name systemd keeps in machine-info,
// else the host name. Any thread.
namespace ComputerName {

// Where systemd-hostnamed keeps the pretty host name.
inline constexpr std::string_view machineInfo = "/etc/machine-info";

// The PRETTY_HOSTNAME of a machine-info file (shell-style "KEY=value" lines, the value possibly
// quoted); none when the file or the key is missing or the value is empty.
std::optional<std::string> prettyFrom(const std::filesystem::path& file);

// The pretty host name, else the host name; none when neither can be read.
std::optional<std::string> read();

} // namespace ComputerName

} // namespace orvanta
