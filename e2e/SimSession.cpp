/*
 * Brings up a host with a simulated desktop and joins a device to it, so that a test starts with a
 * running session. Setup starts the host, connects the test handle and then takes the device
 * through signaling, offer and answer until its display is ready. Tests then send input from the
 * device and read through the handle what the host posted. Waiting goes through the phone's pump,
 * which checks the condition meanwhile.
 */
#include "e2e/SimSession.h"

#include "OrvantaHostCore/environment/SimTestHandle.h"
#include "OrvantaKit/wire/ChannelMessage.h"

#include <QJsonDocument>

#include <cmath>
#include <fstream>

namespace orvanta::e2e {

void SimSessionTest::SetUp() {
    if (!insidePrivateNetwork())
        GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
    identity.emplace(host.makeIdentity());
    testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone.signaling()});
    std::string desktop = "sim";
    // A scene given by the test is written beside the data folder, and its path replaces "sim" as
    // the desktop argument.
    if (const auto text = scene()) {
        const auto file = host.dataFolder().parent_path() / "desktop.json";
        std::ofstream(file) << *text;
        desktop = file.string();
    }
    ASSERT_TRUE(host.start({"--no-advert", "--ice-address", "127.0.0.1", "--desktop", desktop,
                            "--test-handle"}))
        << host.log();
    ASSERT_TRUE(sim.connect(host.dataFolder() / SimTestHandle::socketName)) << host.log();
    // Runs with the handle connected but no device joined, so a test can prepare the desktop
    // before the session changes it.
    beforeSession();
    connect(phone);
}

void SimSessionTest::connect(testdevice::SessionDevice& device) {
    const auto macKey = identity->key()->publicKey();
    ASSERT_TRUE(device.signaling().connect("127.0.0.1", host.port())) << host.log();
    ASSERT_TRUE(device.signaling().readChallenge()) << host.log();
    device.signaling().sendHello(macKey.x963Representation(), {});
    ASSERT_TRUE(device.readOffer(macKey)) << host.log();
    device.answer(ClientScreen{390, 844, 3.0, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(device.pumpUntil([&] { return device.answerer().openLabels().size() == 4; }))
        << host.log();
    ASSERT_TRUE(until([&] {
        return host.waitForLine("host: the pointer onto the device's display", 0);
    }, 20)) << host.log();
    const auto displays = sim.virtualDisplays();
    ASSERT_EQ(displays.size(), 1u) << host.log();
    display = displays.front();
    // Input waits while windows come over: the last word on it must be that they are in place.
    ASSERT_TRUE(until([&] {
        // The last message decides, so a true after an earlier false keeps the wait going. With no
        // message yet the optional is empty, which does not equal false either.
        std::optional<bool> arranging;
        for (const auto& message : device.frames())
            if (const auto* said = message.as<ChannelMessage::Arranging>())
                arranging = said->active;
        return arranging == false;
    })) << host.log();
    // Drops what was posted while the session was set up, so that tests count only events that
    // come later.
    sim.clearPosted();
}

bool SimSessionTest::until(const std::function<bool()>& done, double seconds) {
    return phone.pumpUntil(done, seconds);
}

// Returns the last list read even if the time ran out, so it may hold fewer than `count` events;
// callers check the size.
std::vector<InputEvent> SimSessionTest::postedAtLeast(std::size_t count, double seconds) {
    std::vector<InputEvent> events;
    until(
        [&] {
            events = sim.posted().value_or(std::vector<InputEvent>{});
            return events.size() >= count;
        },
        seconds);
    return events;
}

// Turns fractions of the display into whole-unit offsets from its corner, cutting off the
// remainder. On a display 390 wide starting at 1000, x = 0.333 gives 129.87, hence 1129.
Point SimSessionTest::at(double x, double y) const {
    return {display.minX() + std::trunc(x * display.size.width),
            display.minY() + std::trunc(y * display.size.height)};
}

std::string describe(const std::vector<InputEvent>& events) {
    std::string text;
    for (const auto& event : events)
        text += QJsonDocument(SimTestHandle::toJson(event)).toJson(QJsonDocument::Compact)
                    .toStdString() +
                "\n";
    return text;
}

} // namespace orvanta::e2e

namespace orvanta {

// GoogleTest finds this by argument-dependent lookup when an assertion prints an event, so it
// stands in orvanta and not in the e2e namespace.
void PrintTo(const InputEvent& event, std::ostream* out) {
    *out << QJsonDocument(SimTestHandle::toJson(event)).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace orvanta
