#pragma once

#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "e2e/SimHandle.h"
#include "tools/testdevice/SessionDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <string>

namespace orvanta::e2e {

// The real host on the simulated desktop, opened to the test through its test handle, in the
// test's private network, with one paired phone in session on a display of its own. Main thread.
class SimSessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The desktop the host runs on: a scene file's text, or none for the standard one.
    virtual std::optional<std::string> scene() const { return std::nullopt; }
    // What the test does on the desktop once the host runs, before the phone connects.
    virtual void beforeSession() {}

    // Hello, offer, answer, candidates: the four channels open, the device's display made, the
    // pointer on it and no windows coming over.
    void connect(testdevice::SessionDevice& device);

    // Runs the event loop, trading the phone's candidates, until `done` holds.
    bool until(const std::function<bool()>& done, double seconds = 10);
    // Waits until the sim holds at least `count` events since the last clear; those events.
    std::vector<InputEvent> postedAtLeast(std::size_t count, double seconds = 10);
    // The point of the device's display that unit point (x, y) names.
    Point at(double x, double y) const;

    HostProcess host;
    SimHandle sim;
    std::optional<DeviceIdentity> identity;
    testdevice::SessionDevice phone{"Phone"};
    // The device's display, once made.
    Rect display{};
};

// The events one JSON line each, for a failure message.
std::string describe(const std::vector<InputEvent>& events);

} // namespace orvanta::e2e

namespace orvanta {
// Events in failure messages, as the handle writes them.
void PrintTo(const InputEvent& event, std::ostream* out);
} // namespace orvanta
