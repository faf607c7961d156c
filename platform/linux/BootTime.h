#pragma once

namespace orvanta {

// Seconds since the system booted, counting time asleep; positive infinity when the system
// cannot tell. Any thread.
double secondsSinceBoot();

} // namespace orvanta
