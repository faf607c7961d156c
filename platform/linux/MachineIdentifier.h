#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta {

// This machine's identifier, recorded as the owner of the identity key so that a key copied to
// another machine (a restored backup, a cloned disk) is not used there.
namespace MachineIdentifier {

// systemd's stable per-installation identifier.
inline constexpr const char* defaultFile = "/etc/machine-id";

// The identifier in `file`: 32 lower-case hex digits. Nothing when the file is missing, empty, or
// holds anything else (such as "uninitialized" during first boot).
std::optional<std::string> read(const std::filesystem::path& file = defaultFile);

} // namespace MachineIdentifier

} // namespace orvanta
