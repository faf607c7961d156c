#pragma once

#include "OrvantaHostCore/environment/Settings.h"
#include "OrvantaKit/support/Geometry.h"
#include "platform/desktop/DisplayServer.h"

#include <cstdint>
#include <vector>

namespace orvanta {

// The displays as the host counts them, and the serial number that gives the next virtual display
// its identity towards the system. Any thread for the lists; main thread for the settings.
namespace DisplayLists {

// The system lists no more displays than this.
inline constexpr std::size_t mostOnlineDisplays = 16;
// The key of the virtual display's serial number in the settings.
inline constexpr const char* serialKey = "virtualDisplaySerial";

// The online displays in the system's order, at most 16; empty when the system cannot list them.
std::vector<DisplayID> onlineDisplays(const DisplayServer& server);
// The online displays without the host's own virtual display: the main display first, then the
// others in their online order.
std::vector<DisplayID> physicalDisplays(const DisplayServer& server);

// The stored serial number's low 32 bits; the host's product number when none is stored or the
// stored value is not a whole number.
std::uint32_t currentVirtualDisplaySerial(const Settings& settings);
// Stores the current serial number plus one, so the next virtual display is new to the system.
void bumpVirtualDisplaySerial(Settings& settings);

} // namespace DisplayLists

} // namespace orvanta
