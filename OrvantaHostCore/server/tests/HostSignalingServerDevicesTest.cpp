/*
 * Checks how the host server looks after its list of paired devices, both when the server is
 * called directly and when a connected device asks for a change. A change is followed into four
 * places: the list in memory, the signed file on disk, the count kept by the change callback, and
 * the log. The fixture starts the server before a test body runs, and some tests start it again to
 * see what it reads back from the file. Tests with sessions pair first, then connect, then send,
 * and call run() so that the answer arrives before it is looked at.
 */
#include "OrvantaHostCore/testing/ServerFixture.h"

#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <fstream>

namespace orvanta {
namespace {

using Machine = ConnectionStateMachine;
using test::ServerFixture;
using test::TestDevice;

// Reads the raw bytes with no text translation, so two reads can be compared exactly. A file that
// can't be opened gives empty Bytes rather than an error.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class DevicesTest : public ServerFixture {
protected:
    DevicesTest() {
        start();
        // Hooked up after start(), so changes counts only what happens from here on.
        server->onDevicesChange = [this] { ++changes; };
    }
    std::filesystem::path file() const { return fake.environment.deviceListFile; }
    // Reads the file afresh on each call and checks its signature against the Mac's public key, so
    // a test sees what was really saved and not the server's copy in memory. The text may be at
    // most 1 << 20 bytes, which is 1 MiB.
    DeviceList stored() const {
        const auto signedList =
            SignedDeviceList::fromJson(WireCodec::readJson(readFile(file()), 1 << 20));
        return SignedDeviceList::verify(signedList, macPublicKey(), 0);
    }
    // Counts over everything the device has received so far. To learn what one step sent, take the
    // count before it and compare.
    std::size_t deviceListsSent(const TestDevice& device) const {
        std::size_t n = 0;
        for (const auto& message : device.received())
            n += message.is<SignalMessage::DeviceList>() ? 1 : 0;
        return n;
    }

    TestDevice phone{"Phone"};
    TestDevice tablet{"Tablet"};
    TestDevice watch{"Watch"};
    int changes = 0;
};

TEST_F(DevicesTest, EveryChangeIsSavedSignedAndPrivate) {
    EXPECT_TRUE(server->addDevice(phone.publicKey(), "Phone", DeviceKind::iPhone));
    EXPECT_TRUE(server->addDevice(tablet.publicKey(), "Tablet", DeviceKind::iPad));
    EXPECT_TRUE(server->renameDevice(phone.publicKey(), "Anna's Phone"));
    // The name is already that one, so nothing changes: the call answers false and the callback
    // stays quiet.
    EXPECT_FALSE(server->renameDevice(phone.publicKey(), "Anna's Phone"));
    EXPECT_TRUE(server->removeDevice(tablet.publicKey()));
    EXPECT_FALSE(server->removeDevice(tablet.publicKey()));
    // Two adds, one rename and one removal make 4. The repeated rename and the repeated removal
    // add nothing.
    EXPECT_EQ(changes, 4);
    // Octal 0600: the owner may read and write, and nobody else has access.
    EXPECT_EQ(testing::modeOf(file()), 0600u);
    EXPECT_EQ(stored(), server->devices);
    EXPECT_EQ(server->pairedDevices().size(), 1u);
    EXPECT_EQ(server->pairedDevices()[0].name, "Anna's Phone");
    EXPECT_TRUE(
        log.contains("host: removed " + fingerprint(tablet.publicKey()) + " from the device list"));

    // The next start finds the same list.
    const DeviceList saved = server->devices;
    start();
    EXPECT_EQ(server->devices, saved);
}

TEST_F(DevicesTest, AChangeThatCannotBeSavedIsUndone) {
    ASSERT_TRUE(server->addDevice(phone.publicKey(), "Phone", std::nullopt));
    const Bytes before = readFile(file());
    const DeviceList listed = server->devices;
    // The add above already raised the count to 1. Starting from zero lets the check below show
    // that failed changes aren't announced.
    changes = 0;
    {
        // Sixteen bytes are too few for a signed list, so each save in this block fails. The limit
        // is held for the block alone.
        testing::FileSizeLimit full(16);
        EXPECT_FALSE(server->addDevice(tablet.publicKey(), "Tablet", std::nullopt));
        EXPECT_FALSE(server->renameDevice(phone.publicKey(), "Renamed"));
        EXPECT_FALSE(server->removeDevice(phone.publicKey()));
    }
    EXPECT_EQ(server->devices, listed);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(changes, 0);
    // The expected text stops at the opening bracket, so the test doesn't depend on the wording of
    // the system's reason.
    EXPECT_TRUE(log.contains("host: couldn't add Tablet (" + fingerprint(tablet.publicKey()) +
                             ") to the device list ("));
    EXPECT_TRUE(log.contains("host: couldn't rename " + fingerprint(phone.publicKey()) +
                             " to Renamed — saving the device list failed ("));
    EXPECT_TRUE(log.contains("host: couldn't remove " + fingerprint(phone.publicKey()) +
                             " — saving the device list failed ("));
    // A successful removal logs "removed … from the device list", while the failure text has no
    // such ending. Its absence shows that no removal was reported as done.
    EXPECT_FALSE(log.contains("from the device list"));
}

TEST_F(DevicesTest, AFullListRefusesTheFiftyFirstDevice) {
    // A new key each time makes each entry a different device, so the list really grows to
    // maxDevices.
    for (std::size_t i = 0; i < DeviceList::maxDevices; ++i)
        ASSERT_TRUE(server->addDevice(P256::PrivateKey::generate().publicKey(),
                                      "D" + std::to_string(i), std::nullopt));
    EXPECT_FALSE(server->addDevice(phone.publicKey(), "Phone", std::nullopt));
    // The reason is the full list, not a failed save: the add is refused although the file could
    // be written.
    EXPECT_TRUE(log.contains("host: couldn't add Phone (" + fingerprint(phone.publicKey()) +
                             ") to the device list (deviceListFull)"));
}

TEST_F(DevicesTest, TheServiceRefusingTheList) {
    // No file at start: the list started over.
    ASSERT_TRUE(server->devicesStartedOver);
    server->addDevice(phone.publicKey(), "Phone", std::nullopt); // version 1
    // With false as the first argument, the version named has no effect and the list stays at 1.
    server->handleListRefused(false, 5);
    EXPECT_EQ(server->devices.version, 1);
    // With true, the list moves to one above the version named: 5 + 1 = 6. The new number is saved
    // as well, as stored() shows.
    server->handleListRefused(true, 5);
    EXPECT_EQ(server->devices.version, 6);
    EXPECT_EQ(stored().version, 6);
    EXPECT_TRUE(log.contains(
        "host: the device list started over — carried on above v5, the version the room kept"));
    changes = 0;
    // Carrying on happens once. A later refusal naming 9 doesn't lift the list to 10: it stays at
    // 6 and is marked as older than seen. The second, identical call announces nothing, so changes
    // is 1.
    server->handleListRefused(true, 9);
    server->handleListRefused(true, 9);
    EXPECT_TRUE(server->deviceListOlderThanSeen);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(server->devices.version, 6);

    // Without the file the next start begins a new list, as at the top of this test.
    std::filesystem::remove(file());
    start();
    // This is the largest signed 32-bit value, so the "one above" step used for 5 would not fit in
    // that type. The number is ignored, and neither flag is left set.
    server->handleListRefused(true, 2147483647);
    EXPECT_TRUE(
        log.contains("host: rendezvous named an impossible list version (2147483647) — ignored"));
    EXPECT_FALSE(server->devicesStartedOver);
    EXPECT_FALSE(server->deviceListOlderThanSeen);
}

TEST_F(DevicesTest, ChangesDuringASessionSendTheListOrEndIt) {
    pair({&phone, &tablet});
    connect(phone);
    sayHello(phone);
    // Lists may have arrived while the session was set up, so only the difference is checked: one
    // for the add and one for the removal.
    const std::size_t before = deviceListsSent(phone);
    server->addDevice(watch.publicKey(), "Watch", std::nullopt);
    server->removeDevice(tablet.publicKey());
    EXPECT_EQ(deviceListsSent(phone), before + 2);

    // Removing the device in use ends its session with a signed notice.
    server->removeDevice(phone.publicKey());
    run();
    const auto bye = phone.bye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "removed");
    // The signature is checked against the Mac's key and the removed device's own key, so a notice
    // about another device would not pass.
    EXPECT_TRUE(phone.trust.verifyRemoved(macPublicKey(), phone.publicKey().x963Representation(),
                                          bye->signature));
    EXPECT_TRUE(phone.closed());
    EXPECT_EQ(server->machine.state, Machine::State::idle);
    EXPECT_TRUE(log.contains("host: ending the session (removed)"));
}

TEST_F(DevicesTest, RemovalRequests) {
    pair({&phone, &tablet});
    TestDevice stranger("Stranger");
    const Bytes tabletKey = tablet.publicKey().x963Representation();
    // The request is a function, not a ready message, because it has to sign the challenge of a
    // connection that is opened later, inside the loop.
    struct Case {
        const char* name;
        std::function<SignalMessage(TestDevice&)> request;
    };
    const auto requestFor = [this](TestDevice& d, const Bytes& target) {
        return d.trust.removeDevice(d.challenge(), target, macKey());
    };
    const Case refused[] = {
        {"a 31-byte nonce",
         [&](TestDevice& d) {
             auto message = requestFor(d, tabletKey);
             // Shortened after signing, so the signature is the genuine one and the nonce's length
             // is what is wrong.
             std::get<SignalMessage::RemoveDevice>(message.value).credentials.nonce.pop_back();
             return message;
         }},
        {"an unlisted requester", [&](TestDevice&) { return requestFor(stranger, tabletKey); }},
        {"a bad signature",
         [&](TestDevice& d) {
             auto message = requestFor(d, tabletKey);
             // Flips one bit and keeps the length, so the signature still has the right size but
             // no longer verifies.
             std::get<SignalMessage::RemoveDevice>(message.value).credentials.signature.back() ^= 1;
             return message;
         }},
        {"signed for another Mac",
         [&](TestDevice& d) {
             // The requester is listed and signs properly, but names a freshly made key as the
             // Mac.
             return d.trust.removeDevice(
                 d.challenge(), tabletKey,
                 P256::PrivateKey::generate().publicKey().x963Representation());
         }},
        {"an unparseable target", [&](TestDevice& d) { return requestFor(d, Bytes(65, 7)); }},
    };
    for (const auto& c : refused) {
        run(10);
        // Cleared for each case, or the refusal logged by an earlier one would satisfy the check.
        log.clear();
        // A new device object with the phone's key starts with no messages, so the bye found below
        // belongs to this case. Both key and trust are replaced, as the trust is built from the
        // key.
        TestDevice asking("Phone");
        asking.key = phone.key;
        asking.trust = ClientTrust(phone.key);
        connect(asking);
        stranger.host = asking.host; // the stranger answers this connection's challenge too
        asking.send(c.request(asking));
        run();
        const auto bye = asking.bye();
        ASSERT_TRUE(bye) << c.name;
        EXPECT_EQ(bye->reason, "untrusted") << c.name;
        EXPECT_TRUE(asking.closed()) << c.name;
        EXPECT_TRUE(log.contains(
            "host: a remove-device request that doesn't prove a paired device — refused"))
            << c.name;
        EXPECT_EQ(server->devices.devices.size(), 2u) << c.name;
    }

    // A listed target is removed, and the requester hears so in a signed notice.
    TestDevice asking("Phone");
    asking.key = phone.key;
    asking.trust = ClientTrust(phone.key);
    connect(asking);
    asking.send(requestFor(asking, tabletKey));
    run();
    auto bye = asking.bye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "removed");
    // The notice is signed for the tablet's key, the one removed, not for the key of the device
    // that asked.
    EXPECT_TRUE(asking.trust.verifyRemoved(macPublicKey(), tabletKey, bye->signature));
    EXPECT_FALSE(stored().contains(tablet.publicKey()));
    EXPECT_EQ(testing::modeOf(file()), 0600u);
    EXPECT_TRUE(log.contains("host: " + fingerprint(phone.publicKey()) + " asks to remove " +
                             fingerprint(tablet.publicKey())));

    // A target no longer listed changes nothing and is still answered as removed.
    log.clear();
    // Taken after the removal, so equal bytes later show that the repeated request left the file
    // as it was.
    const Bytes before = readFile(file());
    TestDevice again("Phone");
    again.key = phone.key;
    again.trust = ClientTrust(phone.key);
    connect(again);
    again.send(requestFor(again, tabletKey));
    run();
    bye = again.bye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "removed");
    EXPECT_TRUE(again.trust.verifyRemoved(macPublicKey(), tabletKey, bye->signature));
    EXPECT_EQ(readFile(file()), before);
    EXPECT_FALSE(log.contains("from the device list"));
}

TEST_F(DevicesTest, ARemovalThatCannotBeStoredIsNotReportedAsDone) {
    pair({&phone, &tablet});
    connect(phone);
    const Bytes tabletKey = tablet.publicKey().x963Representation();
    {
        // The block has to include run(), since the request is handled there and the save must
        // fail at that moment.
        testing::FileSizeLimit full(16);
        phone.send(phone.trust.removeDevice(phone.challenge(), tabletKey, macKey()));
        run();
    }
    const auto bye = phone.bye();
    ASSERT_TRUE(bye);
    // The requester hears "failed" and not "removed", which matches the list: the tablet is still
    // on it.
    EXPECT_EQ(bye->reason, "failed");
    EXPECT_TRUE(server->devices.contains(tablet.publicKey()));
}

} // namespace
} // namespace orvanta
