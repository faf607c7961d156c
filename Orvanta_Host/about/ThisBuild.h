#pragma once

#include "OrvantaKit/app/BuildStamp.h"

#include <string>

namespace orvanta {

// The running program's own build: its record, written by the build from the project's version
// and git's state of the tree, and the one line that describes it. Any thread.
namespace ThisBuild {

const BuildInfo& info();
// Worked out once, on first use.
const std::string& description();

} // namespace ThisBuild

} // namespace orvanta
