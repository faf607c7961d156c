/*
 * Checks how a new device is paired, from the owner's confirmation of a code to the device's place
 * in the list. open() asks for a code and confirms it, claim() connects a device and sends its
 * request, and complete() sends the device's closing proof. The server lists the device once that
 * proof and the owner's answer through answerPairing are both in, in either order; other ends send
 * an unsigned bye or find the connection gone. Progress arrives in reports through
 * onPairingChange, and the code's life of 120 s runs on virtual time.
 */
#include "OrvantaHostCore/testing/ServerFixture.h"

#include "OrvantaKit/pairing/ClientPairing.h"
#include "OrvantaKit/pairing/HostPairing.h"
#include "OrvantaKit/testing/TestFolder.h"
#include "OrvantaKit/trust/DeviceName.h"

#include <fstream>

namespace orvanta {
namespace {

using test::ServerFixture;
using test::TestDevice;

// Read in binary, so that two readings compare byte for byte; a file that can't be opened gives
// empty bytes.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string caseName(const PairingProgress& progress) {
    // In the order of the variant's alternatives, since the index picks the name. A case added or
    // moved there must be added or moved here too.
    constexpr const char* names[] = {"waiting", "confirming", "allowed", "paired",
                                     "stopped", "expired",    "full"};
    return names[progress.value.index()];
}

class PairingTest : public ServerFixture {
protected:
    // The hooks must be in place before start(). Confirmations are collected rather than answered,
    // so a test decides when the owner replies and can act while the question is open.
    PairingTest() {
        fake.environment.confirmOwner = [this](std::function<void(bool)> answer) {
            asked.push_back(std::move(answer));
        };
        // Reads the member on each call, so a test can change the name between codes.
        fake.environment.computerName = [this] { return computerName; };
        start();
        server->onPairingChange = [this](const PairingProgress& p) { reports.push_back(p); };
    }

    void answerOwner(bool confirmed) {
        // Stops this helper if nothing was asked; answers go out in the order of the questions.
        ASSERT_FALSE(asked.empty());
        // Taken out of the list before it is called, so a question raised by the answer itself
        // can't disturb the one in use.
        auto answer = std::move(asked.front());
        asked.erase(asked.begin());
        answer(confirmed);
        run();
    }
    // Asks, confirms, and gives the new code's offer.
    std::optional<PairingOffer> open() {
        // The callback writes to these locals, so it must run before the function returns;
        // answerOwner runs the scheduler to its end for that. An empty result with completed set
        // means confirmed, but no code made. No earlier question may be pending, or that one would
        // be answered instead.
        std::optional<PairingOffer> offer;
        bool completed = false;
        server->requestPairingOffer([&](std::optional<PairingOffer> made) {
            completed = true;
            offer = std::move(made);
        });
        answerOwner(true);
        EXPECT_TRUE(completed);
        return offer;
    }
    std::vector<std::string> reported() const {
        std::vector<std::string> names;
        for (const auto& report : reports)
            names.push_back(caseName(report));
        return names;
    }

    // Connects the device on the local network and claims the offer.
    ClientPairing claim(TestDevice& device, const PairingOffer& offer,
                        std::optional<std::string> name = std::nullopt) {
        connect(device);
        // The name in the request can differ from the device's own, to try unclean or overlong
        // names. Nothing here checks that the claim succeeded, so refused claims use this helper
        // too.
        auto pairing = ClientPairing::start(offer, *device.key, name.value_or(device.name),
                                            DeviceKind::iPad, fake.environment.clock->now());
        device.send(pairing.request.message());
        run();
        return pairing;
    }
    // The device's last word, from the host's confirmation.
    static void complete(TestDevice& device, const ClientPairing& pairing) {
        // The host's confirmation is the second message the device received, so the claim must
        // have been accepted first. The proof is sent but not yet handled: the caller has to run
        // the scheduler.
        const auto messages = device.received();
        ASSERT_GE(messages.size(), 2u);
        const auto confirmation = PairingConfirmation::from(messages[1]);
        ASSERT_TRUE(confirmation);
        device.send(PairingCompletion{pairing.finish(*confirmation)}.message());
    }
    // Sends the bytes as they are, with no line end added, for input that the encoder would not
    // produce.
    static void sendRaw(TestDevice& device, Bytes bytes) { device.device->sendSignal(bytes); }

    std::vector<std::function<void(bool)>> asked;
    std::optional<std::string> computerName = std::string("Anna's Studio");
    std::vector<PairingProgress> reports;
};

TEST_F(PairingTest, TheOwnerConfirmsEachCode) {
    std::vector<std::optional<PairingOffer>> completions;
    const auto record = [&](std::optional<PairingOffer> offer) { completions.push_back(offer); };
    server->requestPairingOffer(record);
    // The second request comes while the first question is open: it is logged and dropped, and the
    // owner isn't asked twice.
    server->requestPairingOffer(record);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(log.contains("host: Add a Device — Touch ID or the password is already asked"));
    answerOwner(false);
    EXPECT_TRUE(log.contains("host: Add a Device — not confirmed: no code made"));
    // After a refusal the callback isn't called at all, unlike the case without a key below, where
    // it is called with no offer.
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(server->pairingWindow);

    const auto offer = open();
    ASSERT_TRUE(offer);
    EXPECT_TRUE(log.contains("host: Add a Device — confirmed"));
    ASSERT_TRUE(server->pairingWindow);
    EXPECT_EQ(server->pairingWindow->offer(), *offer);
    EXPECT_EQ(offer->hostKey, macPublicKey());
    // The clock hasn't moved since the code was made, so the expected end can be worked out from
    // now.
    const Date expires = fake.environment.clock->now() + std::chrono::seconds(120);
    EXPECT_EQ(reports, std::vector<PairingProgress>{PairingProgress::Waiting{expires}});

    // A refusal leaves the open code as it was.
    const auto code = server->pairingWindow;
    server->requestPairingOffer(record);
    answerOwner(false);
    // Asking for a new code doesn't close the open one; that happens once the owner has confirmed.
    EXPECT_EQ(server->pairingWindow, code);
    EXPECT_EQ(reports.size(), 1u);

    // Without an identity key no code is made, and nothing is reported.
    server->identity.reset();
    EXPECT_EQ(open(), std::nullopt);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(PairingTest, TheCodeCarriesTheMachinesName) {
    struct Case {
        std::optional<std::string> advertised;
        std::optional<std::string> computer;
        std::string name;
    };
    // The advertised name wins, since it is the one a device sees on the network. Next comes the
    // computer's name, then "Mac". A tab becomes a space, and 200 letters are cut to the longest
    // name allowed.
    const Case cases[] = {
        {"Studio (2)", "Anna's Studio", "Studio (2)"},
        {std::nullopt, "Anna's Studio", "Anna's Studio"},
        {std::nullopt, std::nullopt, "Mac"},
        {std::nullopt, "tab\tbed", "tab bed"},
        {std::nullopt, std::string(200, 'x'), std::string(DeviceName::maxLength, 'x')},
    };
    for (const auto& c : cases) {
        server->advertisedName = c.advertised;
        computerName = c.computer;
        // Each round replaces the code of the round before, so the name is taken afresh when a
        // code is made.
        const auto offer = open();
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->hostName, c.name);
        // The device can read the code it makes.
        EXPECT_EQ(PairingOffer::parse(offer->code()), *offer);
    }
}

// Every road from a claimed code to its end, on virtual time.
TEST_F(PairingTest, ThePairingStateTable) {
    using Steps = std::function<void(TestDevice&, const ClientPairing&)>;
    // Each step also runs the scheduler, so its effects are complete before the next one and the
    // order in a flow is the order the server sees.
    const auto allow = [this](TestDevice&, const ClientPairing&) {
        server->answerPairing(true);
        run();
    };
    const auto deny = [this](TestDevice&, const ClientPairing&) {
        server->answerPairing(false);
        run();
    };
    const auto done = [this](TestDevice& d, const ClientPairing& p) {
        complete(d, p);
        run();
    };
    const auto ping = [this](TestDevice& d, const ClientPairing&) {
        d.send(SignalMessage::Ping{});
        run();
    };
    const auto leave = [this](TestDevice& d, const ClientPairing&) {
        d.device->cancel();
        run();
    };
    const auto wrongMac = [this](TestDevice& d, const ClientPairing&) {
        // A well-formed completion whose proof doesn't fit, so it is the check of the proof that
        // fails, not the reading of the message.
        d.send(PairingCompletion{Bytes(32, 7)}.message());
        run();
    };
    const auto overlong = [this](TestDevice& d, const ClientPairing&) {
        // One byte more than a line may have, with no line end: the server must give up here
        // instead of buffering on.
        sendRaw(d, Bytes(4097, ' '));
        run();
    };
    const auto paddedDone = [this](TestDevice& d, const ClientPairing& p) {
        // The counterpart of the overlong line: exactly 4096 bytes before the line end are still
        // accepted. The padding is spaces, which JSON ignores after the value.
        const auto confirmation = PairingConfirmation::from(d.received()[1]);
        Bytes line = WireCodec::encode(PairingCompletion{p.finish(*confirmation)}.message());
        line.resize(4096, ' ');
        line.push_back('\n');
        sendRaw(d, line);
        run();
    };
    // The whole life of a code, counted from open().
    const auto expire = [this](TestDevice&, const ClientPairing&) { run(120); };
    const auto close = [this](TestDevice&, const ClientPairing&) {
        server->pairingWindowClosed();
        run();
    };

    // One road through the pairing. An empty bye means the device hears none because it left by
    // itself.
    struct Flow {
        const char* name;
        std::vector<Steps> steps;
        std::vector<std::string> reports; // after "waiting", "confirming"
        std::optional<std::string> bye;
        std::string line;
    };
    const std::string paired = "host: paired with Phone (";
    const std::string notCompleted = "host: pairing not completed — nothing added";
    const std::string leftEarly = "host: the device stopped pairing before Allow — nothing added";
    // Allow and done may come in either order. When done is first, "allowed" is never reported,
    // because there is nothing left to wait for. An allow after an expiry or a closed window must
    // have no effect.
    const Flow flows[] = {
        {"allow, then done", {allow, done}, {"allowed", "paired"}, "paired", paired},
        {"done, then allow", {done, allow}, {"paired"}, "paired", paired},
        {"a done padded to 4096 bytes", {paddedDone, allow}, {"paired"}, "paired", paired},
        {"deny", {deny}, {"stopped"}, "denied", ") was not allowed to pair — nothing added"},
        {"allow, then deny", {allow, deny}, {"allowed", "stopped"}, "denied", "not allowed"},
        {"done, then deny", {done, deny}, {"stopped"}, "denied", "not allowed"},
        {"a ping for a done", {ping}, {"stopped"}, "untrusted", notCompleted},
        {"a wrong MAC", {wrongMac}, {"stopped"}, "untrusted", notCompleted},
        {"4097 bytes without a line end", {overlong}, {"stopped"}, "untrusted", notCompleted},
        {"leaves before its done", {leave}, {"stopped"}, std::nullopt, notCompleted},
        {"speaks after its done", {done, ping}, {"stopped"}, "untrusted", leftEarly},
        {"leaves after its done", {done, leave}, {"stopped"}, std::nullopt, leftEarly},
        {"the code runs out while the owner looks",
         {expire, allow},
         {"expired"},
         "untrusted",
         "host: the pairing code expired — nothing added"},
        {"the window closes", {close, allow}, {}, "untrusted", ""},
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.name);
        log.clear();
        const auto offer = open();
        ASSERT_TRUE(offer);
        TestDevice phone("Phone");
        // The spaces and the line end around the name are gone in the report below: the owner sees
        // the cleaned name.
        const auto pairing = claim(phone, *offer, "  Phone\n");
        // The reports are cleared after each flow, so waiting is at 0 and confirming at 1.
        ASSERT_EQ(reports.size(), 2u);
        const auto* confirming = reports[1].as<PairingProgress::Confirming>();
        ASSERT_TRUE(confirming);
        // The words worked out by the host must equal those of the device, as the owner compares
        // the two. The last value is false because this device came over the local network.
        EXPECT_EQ(*confirming, (PairingProgress::Confirming{"Phone", DeviceKind::iPad,
                                                            pairing.safetyWords(), false}));
        reports.clear();

        for (const auto& step : flow.steps)
            step(phone, pairing);

        EXPECT_EQ(reported(), flow.reports);
        const auto bye = phone.bye();
        EXPECT_EQ(bye ? bye->reason : std::nullopt, flow.bye);
        if (bye) {
            // A device being paired isn't trusted yet, so its bye goes out unsigned.
            EXPECT_FALSE(bye->signature);
        }
        EXPECT_TRUE(phone.closed());
        EXPECT_TRUE(log.contains(flow.line)) << flow.line;
        // Taken from the expected log line: exactly the flows that end as paired may leave the
        // device in the list.
        const bool listed = flow.line == paired;
        EXPECT_EQ(server->devices.contains(phone.publicKey()), listed);
        if (listed) {
            EXPECT_EQ(reports.back(), PairingProgress(PairingProgress::Paired{"Phone"}));
            EXPECT_EQ(server->devices.devices.back().key, phone.publicKey().x963Representation());
            EXPECT_EQ(server->devices.devices.back().kind, DeviceKind::iPad);
        }
        // However a flow ends, no window and no connection may stay behind, or the next code would
        // start with leftovers.
        EXPECT_FALSE(server->pairingWindow);
        EXPECT_FALSE(server->pairingConnection);
        reports.clear();
    }
}

TEST_F(PairingTest, RefusedClaimsLeaveTheCodeOpen) {
    // No code open.
    HostPairing elsewhere(server->identity->key(), "Mac", fake.environment.clock->now(), 120);
    // Its claim is well formed and made for this Mac's key, but the server has no code open to
    // match it with.
    TestDevice early("Early");
    claim(early, elsewhere.offer());
    EXPECT_EQ(early.bye()->reason, "untrusted");
    EXPECT_TRUE(early.closed());
    EXPECT_TRUE(log.contains(
        "host: pairing refused — Add a Device isn't open, or the request is malformed"));

    const auto offer = open();
    ASSERT_TRUE(offer);
    run(10); // past the refusal lines' rate limit
    TestDevice longName("Long");
    // A device's overlong name is refused, whereas the Mac's own overlong name is shortened.
    claim(longName, *offer, std::string(129, 'n'));
    EXPECT_EQ(longName.bye()->reason, "untrusted");
    EXPECT_EQ(log.count("Add a Device isn't open, or the request is malformed"), 2u);

    // Wrong secrets: each refused, the first five logged; the code stays claimable.
    PairingOffer guessed = *offer;
    // One flipped bit makes the secret wrong while the rest of the offer stays right.
    guessed.secret[0] ^= 1;
    // Seven guesses give five log lines: the last two are still answered with "mismatch" but not
    // logged.
    for (int i = 0; i < 7; ++i) {
        TestDevice guesser("Guesser");
        claim(guesser, guessed);
        EXPECT_EQ(guesser.bye()->reason, "mismatch");
        EXPECT_FALSE(guesser.bye()->signature);
    }
    EXPECT_EQ(log.count("host: a pairing attempt didn't prove the code — refused"), 5u);

    TestDevice phone("Phone");
    const auto pairing = claim(phone, *offer);
    // The guesses added no reports, so the owner wasn't shown a device that didn't prove the code.
    ASSERT_EQ(reported(), (std::vector<std::string>{"waiting", "confirming"}));
    run(10);
    TestDevice second("Second");
    // This device has the right secret, so the answer is "used" and not "mismatch": a code takes
    // one device.
    claim(second, *offer);
    EXPECT_EQ(second.bye()->reason, "used");
    EXPECT_TRUE(log.contains("host: pairing refused — another device already used this code"));

    // The first pairing goes on undisturbed.
    complete(phone, pairing);
    run();
    server->answerPairing(true);
    run();
    EXPECT_EQ(phone.bye()->reason, "paired");
    EXPECT_TRUE(server->devices.contains(phone.publicKey()));
    EXPECT_FALSE(server->devices.contains(second.publicKey()));
}

TEST_F(PairingTest, ANewCodeEndsTheEarlierPairing) {
    const auto first = open();
    TestDevice phone("Phone");
    claim(phone, *first);
    reports.clear();
    // Confirming a new code ends the running pairing. The phone hears a bye, while the reports go
    // straight to "waiting" with no "stopped" between.
    const auto second = open();
    ASSERT_TRUE(second);
    EXPECT_NE(second->secret, first->secret);
    EXPECT_EQ(phone.bye()->reason, "untrusted");
    EXPECT_EQ(reported(), std::vector<std::string>{"waiting"});
    // The earlier code's timer leaves the new code alone.
    run(60);
    open();
    // The second code ends at 120 s and the third, made at 60 s, at 180 s. At 121 s the second's
    // timer is past and must not have closed the third's window.
    run(61);
    EXPECT_TRUE(server->pairingWindow);
}

TEST_F(PairingTest, AFullListOrAFailedSaveAddsNothing) {
    // Stops one short of the limit, leaving a single free place.
    for (std::size_t i = 0; i + 1 < DeviceList::maxDevices; ++i)
        ASSERT_TRUE(server->addDevice(P256::PrivateKey::generate().publicKey(),
                                      "D" + std::to_string(i), std::nullopt));
    // 49 devices: a code opens; the fiftieth fills the list while the device pairs.
    TestDevice phone("Phone");
    auto pairing = claim(phone, *open());
    // Done is sent first, so the owner's Allow is the last step and meets a list that has filled
    // up in the meantime.
    complete(phone, pairing);
    run();
    TestDevice filler("Filler");
    // Puts the filler straight into the list, without the exchange under test.
    pair({&filler});
    reports.clear();
    server->answerPairing(true);
    run();
    EXPECT_EQ(phone.bye()->reason, "full");
    EXPECT_EQ(reported(), std::vector<std::string>{"full"});

    // With 50 devices no code opens, and an open one is closed.
    ASSERT_TRUE(server->removeDevice(filler.publicKey()));
    TestDevice tablet("Tablet");
    // Claims a code while a place is free again, so that there is an open pairing to be closed
    // when the list fills.
    claim(tablet, *open());
    pair({&filler});
    reports.clear();
    // The owner confirms, yet no offer is made: the limit is checked after the confirmation, and
    // the tablet's pairing ends with it.
    EXPECT_EQ(open(), std::nullopt);
    EXPECT_EQ(reported(), std::vector<std::string>{"full"});
    EXPECT_EQ(tablet.bye()->reason, "untrusted");
    EXPECT_FALSE(server->pairingWindow);

    // A list that cannot be saved lists nothing: the device hears it is not trusted.
    ASSERT_TRUE(server->removeDevice(filler.publicKey()));
    TestDevice watch("Watch");
    pairing = claim(watch, *open());
    complete(watch, pairing);
    run();
    // Taken before the failing save, to prove afterwards that the file on disk was left whole.
    const Bytes before = readFile(fake.environment.deviceListFile);
    reports.clear();
    log.clear();
    {
        // Sixteen bytes are too few for the list, so the save fails. Allow and the run must both
        // happen inside this block, where the limit applies.
        testing::FileSizeLimit full(16);
        server->answerPairing(true);
        run();
    }
    EXPECT_EQ(watch.bye()->reason, "untrusted");
    EXPECT_EQ(reported(), std::vector<std::string>{"stopped"});
    EXPECT_FALSE(log.contains("host: paired with"));
    // The list in memory must agree with the file: a device that couldn't be saved may not count
    // as paired until the next launch.
    EXPECT_FALSE(server->devices.contains(watch.publicKey()));
    EXPECT_EQ(readFile(fake.environment.deviceListFile), before);
}

TEST_F(PairingTest, ADeviceThroughTheRendezvousPairsToo) {
    const auto offer = open();
    TestDevice tablet("Tablet");
    auto [host, end] =
        MemoryConnection::pair(true, [scheduler = fake.scheduler](std::function<void()> work) {
            // Both ends hand their work to the fake scheduler, so messages arrive during run() and
            // in a fixed order.
            scheduler->post(std::move(work));
        });
    // Wired by hand, since connect() would bring the device in over the local network.
    tablet.host = host;
    tablet.device = end;
    host->start();
    end->start();
    // Hands the host's end to the server as a connection made through the rendezvous; from here on
    // the pairing takes the same steps as a local one.
    server->adoptDialBack(host, {});
    run();
    const auto pairing = ClientPairing::start(*offer, *tablet.key, "Tablet", DeviceKind::mac,
                                              fake.environment.clock->now());
    tablet.send(pairing.request.message());
    run();
    ASSERT_EQ(reports.size(), 2u);
    // Copied, because later reports are added to the vector and could move its elements away from
    // a pointer.
    const auto confirming = *reports[1].as<PairingProgress::Confirming>();
    EXPECT_TRUE(confirming.throughInternet);
    EXPECT_EQ(confirming.kind, DeviceKind::mac);
    complete(tablet, pairing);
    run();
    server->answerPairing(true);
    run();
    EXPECT_EQ(tablet.bye()->reason, "paired");

    // The devices window shows the same words for the paired device.
    EXPECT_EQ(server->safetyWords(tablet.publicKey().x963Representation()), confirming.words);
    // A key that isn't in the list has no words to show.
    EXPECT_EQ(server->safetyWords(Bytes(65, 4)), std::nullopt);
}

} // namespace
} // namespace orvanta
