#pragma once

#include "OrvantaKit/wire/MacKind.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace orvanta {

// Reads this machine's model name where Linux tells it and turns it into a `MacKind`. Any thread.
namespace MachineModel {

// The firmware's product name on PCs and Intel Macs, the device tree's model on boards.
std::vector<std::filesystem::path> defaultSources();

// The kind named by the first source whose model name names one; none when no source is readable
// or none names a kind. A name ends at its first zero byte or line end.
std::optional<MacKind> kindFrom(const std::vector<std::filesystem::path>& sources);

// This machine's kind from the default sources, read once per process.
std::optional<MacKind> thisMacKind();

} // namespace MachineModel

} // namespace orvanta
