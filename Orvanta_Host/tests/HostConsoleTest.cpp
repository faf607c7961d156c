/*
 * Tests the host's keyboard console on the fixture's server, with the test as the person at the
 * keyboard. Lines go in through type(), and what the console prints gathers in `printed`, apart
 * from the server's own log. A request to confirm the owner goes through OwnerConfirmation to the
 * console's asker, so a typed yes or no settles it. Pairing progress comes back from the server
 * through onPairingChange, and a TestDevice plays the other side of the exchange.
 */
#include "Orvanta_Host/HostConsole.h"

#include "OrvantaHostCore/testing/ServerFixture.h"
#include "OrvantaKit/pairing/ClientPairing.h"
#include "platform/linux/OwnerConfirmation.h"

#include <regex>

namespace orvanta {
namespace {

using test::ServerFixture;
using test::TestDevice;

class HostConsoleTest : public ServerFixture {
protected:
    HostConsoleTest() {
        fake.environment.confirmOwner = [](std::function<void(bool)> completion) {
            OwnerConfirmation::confirm(std::move(completion));
        };
        // The console is built on the server, so start() comes first, and the asker and the
        // pairing callback can only be connected once the console exists.
        start();
        console = std::make_shared<HostConsole>(
            server, [this](const std::string& line) { printed.push_back(line); });
        OwnerConfirmation::configure(console->asker());
        server->onPairingChange = [this](const PairingProgress& p) { console->show(p); };
    }
    // The asker is set through a static call and would outlive this fixture; clearing it keeps one
    // test's console out of the next.
    ~HostConsoleTest() override { OwnerConfirmation::configure(nullptr); }

    // Hands over one line as if Enter was pressed, then runs the fixture so that the answer is
    // printed before the test looks.
    void type(const std::string& line) {
        console->take(line);
        run();
    }
    bool printedLine(const std::string& line) const {
        return std::find(printed.begin(), printed.end(), line) != printed.end();
    }
    // The code the console printed last.
    std::optional<PairingOffer> printedCode() const {
        // Searches from the newest line back, so after several codes the last one counts. None
        // when no line starts with the prefix.
        const std::string prefix = "console: pairing code ";
        for (auto at = printed.rbegin(); at != printed.rend(); ++at)
            if (at->rfind(prefix, 0) == 0)
                return PairingOffer::parse(at->substr(prefix.size()));
        return std::nullopt;
    }

    std::shared_ptr<HostConsole> console;
    std::vector<std::string> printed;
};

TEST_F(HostConsoleTest, AddsADeviceFromTheKeyboard) {
    type("add-device");
    EXPECT_TRUE(printedLine(
        "console: confirm Add a Device — type yes to make a code, anything else refuses"));
    type("no");
    EXPECT_TRUE(log.contains("host: Add a Device — not confirmed: no code made"));
    EXPECT_TRUE(log.contains("(LAError -2)"));
    EXPECT_FALSE(printedCode());

    // A refusal is not final: the same command asks again.
    type("add-device");
    type("yes");
    EXPECT_TRUE(log.contains("host: Add a Device — confirmed"));
    const auto offer = printedCode();
    ASSERT_TRUE(offer);
    EXPECT_EQ(*offer, server->pairingWindow->offer());
    EXPECT_TRUE(printedLine("console: waiting for a device — the code runs out in 120 s"));

    TestDevice phone("Phone");
    connect(phone);
    const auto pairing = ClientPairing::start(*offer, *phone.key, "Phone", DeviceKind::iPhone,
                                              fake.environment.clock->now());
    phone.send(pairing.request.message());
    run();
    // The words are worked out on the device's side and looked for in the console's line, so this
    // passes only if both sides reached the same four.
    const auto& words = pairing.safetyWords();
    EXPECT_TRUE(printedLine(
        "console: Phone (iphone, on the local network) wants to pair — words: " + words[0] + " " +
        words[1] + " " + words[2] + " " + words[3] +
        " — type allow if the device shows the same words, else deny"))
        << printed.back();

    type("allow");
    EXPECT_TRUE(printedLine("console: Phone allowed — waiting for it to finish"));
    // The confirmation is the second message the device received, at index 1; finish() needs it to
    // make the completion.
    const auto confirmation = PairingConfirmation::from(phone.received()[1]);
    phone.send(PairingCompletion{pairing.finish(*confirmation)}.message());
    run();
    EXPECT_EQ(printed.back(), "console: paired with Phone");
    EXPECT_TRUE(server->devices.contains(phone.publicKey()));

    // What the console says stays out of the log.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("console:"), std::string::npos) << line;
}

TEST_F(HostConsoleTest, AnswersWhatItCannotDo) {
    type("allow");
    EXPECT_EQ(printed.back(), "console: no device waits for an answer");
    type("help");
    EXPECT_EQ(printed.back(), "console: commands: add-device, allow, deny, close");
    type("add-device");
    type("yes");
    // As long as the 120 s the console announces for a code, so the offer ends with no device
    // having used it.
    run(120);
    EXPECT_EQ(printed.back(), "console: the code ran out — nothing added");
    type("close");
    EXPECT_EQ(printed.back(), "console: Add a Device closed");
}

} // namespace
} // namespace orvanta
