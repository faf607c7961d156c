#pragma once

#include "OrvantaHostCore/environment/HostEnvironment.h"

#include <filesystem>

namespace orvanta::testdevice {

// The environment of an engine run inside a test or benchmark process: its files in `data`, the
// live clock, a Qt scheduler, a listener on a port the system picks and no advert, the identity
// key in a secret store under `data`, and accessibility granted. Codecs, the desktop and Screen
// Recording are left to the caller. Main thread, under a QCoreApplication.
HostEnvironment inProcessHostEnvironment(const std::filesystem::path& data);

} // namespace orvanta::testdevice
