#pragma once

#include <string>
#include <string_view>

namespace orvanta::H264Level {

// The session description with every announced H.264 level up to 5.1 raised to 5.2
// ("profile-level-id=" + four hex digits of profile + two of level): a device that announces a
// low level would otherwise hold the host's picture to that level's size. Levels above 5.1 keep
// their text, letter case included. Pure; any thread.
std::string raised(std::string_view sdp);

} // namespace orvanta::H264Level
