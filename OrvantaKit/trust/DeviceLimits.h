#pragma once

#include <cstddef>

namespace orvanta {

// Limits of the device list that other units (the error texts among them) need without the list.
namespace DeviceLimits {
// Every listed device costs a signature check at each hello and a line in the signed list the
// host sends; fifty covers a household's devices with room to spare.
inline constexpr std::size_t maximumDevices = 50;
} // namespace DeviceLimits

} // namespace orvanta
