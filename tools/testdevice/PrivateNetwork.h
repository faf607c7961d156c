#pragma once

namespace orvanta::testdevice {

// Whether this process runs in a network namespace that holds loopback alone, as tools/netns-run
// makes it. WebRTC tests skip when it does not: they must never reach a real network.
bool isolatedNetwork();

} // namespace orvanta::testdevice
