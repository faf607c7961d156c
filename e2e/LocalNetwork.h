#pragma once

#include "tools/testdevice/AdvertBrowser.h"
#include "tools/testdevice/SignalingDevice.h"

namespace orvanta::e2e {

// Helpers for tests that run inside the private namespace of tools/netns-avahi-run. Main thread,
// under a QCoreApplication.

// Whether this process runs inside the namespace of tools/netns-avahi-run, with loopback alone
// and its own Avahi daemon. Tests skip without it: they must never reach a real network.
bool insidePrivateNetwork();

// Runs the event loop until the condition holds or the seconds pass.
using testdevice::waitUntil;
// Runs the event loop for the seconds of real time, unscaled.
using testdevice::runFor;

// The adverts a device browses.
using testdevice::BrowsedService;
using testdevice::browseOnce;
using testdevice::Browser;

// Waits until the network holds no advert of `type`: one an earlier test in the same network
// published may still be on its way out. Whether it came to hold none.
bool noAdvertsOf(const std::string& type, double seconds = 10);

} // namespace orvanta::e2e
