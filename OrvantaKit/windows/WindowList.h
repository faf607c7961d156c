#pragma once

#include "OrvantaKit/wire/JsonFields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta {

// The Mac's windows as listed to the device.
namespace WindowList {

// One window in the device's list. A value; any thread.
struct Entry {
    // Where the window is now: on the device's display, on one of the Mac's own monitors, or in
    // another Space.
    enum class Place { device, monitor, space };

    std::uint32_t id = 0; // the window server's window number
    std::int64_t pid = 0;
    std::string app;
    std::string name;
    Place place = Place::monitor;
    bool fullScreen = false;

    // Every key is written and every key is required when read; an "id" outside the unsigned
    // 32-bit range or an unknown "place" is malformed.
    json::Json toJson() const;
    static Entry fromJson(const json::Json& object);

    bool operator==(const Entry&) const = default;
};

// The longest front part of the list whose "windows" message fits `WireLimits::windowListMessage`:
// the whole list, else three quarters of it (rounded down) again and again; empty when not even
// one entry fits.
std::vector<Entry> fitted(const std::vector<Entry>& list);

} // namespace WindowList

} // namespace orvanta
