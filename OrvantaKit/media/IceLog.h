#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// Names for ICE log lines: connection states by their number, candidate types out of candidate
// lines. Pure; any thread.
namespace IceLog {

// The ICE connection state numbers 0 to 6 ("new" … "closed"); any other number as
// "state <n>".
std::string stateName(int state);

// The word after the first " typ " of a candidate line ("host", "srflx", "prflx", "relay"), or
// "?" when the line has none.
std::string candidateType(std::string_view line);

} // namespace IceLog

} // namespace orvanta
