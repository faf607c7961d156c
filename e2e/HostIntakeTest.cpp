/*
 * Runs the real host process and talks to it as devices do, from finding its advert to the signed
 * answer that begins or refuses a session. A device connects, reads the host's challenge and then
 * sends a hello or a request to remove a device; the host replies with an offer and its signed
 * device list, or with a bye. The fixture shares one host, its key and two paired devices among
 * the steps of a test. Key and device list are written before the host starts, and each test
 * starts the host itself because its arguments or files differ.
 */
#include "e2e/HostProcess.h"
#include "e2e/LocalNetwork.h"
#include "tools/testdevice/KnownMacs.h"
#include "tools/testdevice/SignalingDevice.h"

#include "OrvantaKit/device/MacList.h"
#include "OrvantaKit/testing/Slowdown.h"
#include "OrvantaKit/trust/SignedDeviceList.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>

namespace orvanta {
namespace {

using e2e::BrowsedService;
using e2e::HostProcess;
using testdevice::SignalingDevice;
using Services = std::map<std::string, BrowsedService>;

const std::string serviceType = "_orvanta._tcp";

// The real host in the test's private network, with a Mac key made beforehand and two paired
// devices, so the devices can prove themselves to it.
class HostIntakeTest : public ::testing::Test {
protected:
    // The key comes first because the device list is written with it. When the network is lacking,
    // the skip leaves this method early and the test body doesn't run, so nothing reads the empty
    // identity.
    void SetUp() override {
        if (!e2e::insidePrivateNetwork())
            GTEST_SKIP() << "needs the private network of tools/netns-avahi-run";
        identity.emplace(host.makeIdentity());
        testdevice::writeDeviceList(host.deviceListFile(), *identity->key(), {&phone, &tablet});
    }

    // Both accessors need the identity that SetUp makes. The byte form goes into messages and
    // records, the key object into signature checks.
    Bytes macKey() const { return identity->key()->publicKey().x963Representation(); }
    P256::PublicKey macPublicKey() const { return identity->key()->publicKey(); }

    // This test's host's adverts among those browsed, known by its port and its key: the host of
    // an earlier test in the same network may still be withdrawing its own.
    Services own(const Services& all) const {
        Services mine;
        for (const auto& [name, advert] : all) {
            // An advert without a key entry is passed over. The key is compared in its short form
            // because that is what the advert carries.
            const auto key = advert.txt.find("key");
            if (advert.port == host.port() && key != advert.txt.end() &&
                key->second == MacList::shortKey(macKey()))
                mine.emplace(name, advert);
        }
        return mine;
    }
    bool advertSeen(e2e::Browser& browser, double seconds) {
        return browser.waitFor([this](const Services& s) { return !own(s).empty(); }, seconds);
    }

    // Connects and reads the challenge.
    void reach(SignalingDevice& device) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(device.connect("127.0.0.1", host.port())) << host.log();
        ASSERT_TRUE(device.readChallenge()) << host.log();
        EXPECT_EQ(device.challenge()->nonce.size(), 44u);
    }

    // Members are destroyed in reverse order, so the devices go before the host they are connected
    // to.
    HostProcess host;
    std::optional<DeviceIdentity> identity;
    SignalingDevice phone{"Phone"};
    SignalingDevice tablet{"Tablet"};
};

// On the port a person fixed for a firewall.
TEST_F(HostIntakeTest, AdvertisesItselfAndBeginsASessionForAPairedDevice) {
    e2e::Browser browser(serviceType);
    ASSERT_TRUE(host.start({"--port", "47200"})) << host.log();
    EXPECT_TRUE(host.waitForLine("host: listening on port 47200, advertising _orvanta._tcp"));
    ASSERT_TRUE(advertSeen(browser, 10)) << host.log();
    // This is a copy, because own() returns a temporary map. The wait above has shown that it
    // isn't empty.
    const BrowsedService advert = own(browser.services()).begin()->second;
    EXPECT_EQ(advert.port, host.port());
    // The same entry must turn to "1" once the phone's session has begun, which is checked further
    // down.
    EXPECT_EQ(advert.txt.at("inUse"), "0");
    EXPECT_EQ(advert.txt.at("key"), MacList::shortKey(macKey()));

    reach(phone);
    phone.sendHello(macKey());
    EXPECT_TRUE(host.waitForLine("host: hello from Phone, build test, protocol 8 (min 8)"))
        << host.log();
    // The session's peer makes its offer, signed for this device, and the signed list follows.
    const auto offer = phone.read(10);
    ASSERT_TRUE(offer && offer->is<SignalMessage::Offer>()) << host.log();
    EXPECT_TRUE(phone.trust().verifyOffer(macPublicKey(), offer->as<SignalMessage::Offer>()->sdp, 8,
                                          8, offer->as<SignalMessage::Offer>()->signature));
    // Reads take messages in the order they arrive, so the offer has to be read before the list.
    const auto list = phone.read();
    ASSERT_TRUE(list && list->is<SignalMessage::DeviceList>());
    EXPECT_NO_THROW(
        SignedDeviceList::verify(list->as<SignalMessage::DeviceList>()->list, macPublicKey(), 0));
    // Each try browses afresh, since the advert changes some time after the session begins. The
    // size check comes first and keeps begin() from being used on an empty map.
    EXPECT_TRUE(e2e::waitUntil(
        [this] {
            const auto services = own(e2e::browseOnce(serviceType));
            return services.size() == 1 && services.begin()->second.txt.at("inUse") == "1";
        },
        10));

    // Another paired device is told who uses the Mac.
    reach(tablet);
    // The tablet is paired as well, so the phone's session, still open here, is the reason it is
    // turned away.
    tablet.sendHello(macKey());
    const auto bye = tablet.readBye();
    ASSERT_TRUE(bye) << host.log();
    EXPECT_EQ(bye->reason, "in-use");
    EXPECT_EQ(bye->by, "Phone");
    EXPECT_TRUE(tablet.verifyBye(macPublicKey(), *bye));
    EXPECT_TRUE(tablet.waitClosed());
}

// Quit and started again at once (an update, Quit then start), the host announces itself anew
// while browsers may still hold its earlier advert: a device browsing all along, and one that
// starts browsing as the host quits, both find the new one, on its new port.
TEST_F(HostIntakeTest, ABrowsingDeviceFindsAHostQuitAndStartedAgainAtOnce) {
    e2e::Browser browsing(serviceType);
    ASSERT_TRUE(host.start()) << host.log();
    // The first advert must have been seen before the stop, or this browser would hold no earlier
    // one.
    ASSERT_TRUE(advertSeen(browsing, 10)) << host.log();
    host.stop();
    // Created between stop and start, so it may still catch the advert being withdrawn.
    e2e::Browser fresh(serviceType);
    ASSERT_TRUE(host.start()) << host.log();
    // A person's device finds it within 3 s of the quit; this catches a host never found again.
    EXPECT_TRUE(advertSeen(browsing, testing::scaled(6))) << host.log();
    // One second is enough here because this browser has also been running during the wait above.
    EXPECT_TRUE(advertSeen(fresh, testing::scaled(1))) << host.log();
}

TEST_F(HostIntakeTest, RefusesWhatItCannotTrust) {
    ASSERT_TRUE(host.start()) << host.log();
    // The last field tells whether the bye must carry a signature: a device that sends no
    // credentials gets an unsigned one.
    struct Case {
        const char* name;
        SignalingDevice::Hello hello;
        bool paired;
        std::string reason;
        bool signedBye;
    };
    SignalingDevice::Hello unsigned_;
    unsigned_.credentials = false;
    SignalingDevice::Hello old;
    // One below the minimum of 8 that the host prints in its hello line.
    old.version = 7;
    const Case cases[] = {
        {"an unpaired device", {}, false, "untrusted", true},
        {"a device without credentials", unsigned_, true, "untrusted", false},
        {"an old device", old, true, "update", true},
    };
    for (const auto& c : cases) {
        SignalingDevice stranger("Stranger");
        // The stranger is new in each round and was never written to the device list. The phone
        // serves two rounds, and waitClosed at the end of each sees its connection closed before
        // it connects again.
        SignalingDevice& device = c.paired ? phone : stranger;
        reach(device);
        device.sendHello(macKey(), c.hello);
        const auto bye = device.readBye();
        ASSERT_TRUE(bye) << c.name << "\n" << host.log();
        EXPECT_EQ(bye->reason, c.reason) << c.name;
        EXPECT_EQ(bye->signature.has_value(), c.signedBye) << c.name;
        if (c.signedBye) {
            EXPECT_TRUE(device.verifyBye(macPublicKey(), *bye)) << c.name;
        }
        EXPECT_TRUE(device.waitClosed()) << c.name;
    }
}

TEST_F(HostIntakeTest, ADeviceDialsTheMacItKnowsByKeyUnderItsOldName) {
    QTemporaryDir folder;
    const std::filesystem::path file = folder.filePath("known-macs.json").toStdString();
    {
        // The block ends this object's life, so what is loaded later can only come from the file.
        testdevice::KnownMacs known(file);
        known.list.noteHostKey("Old Mac", macKey());
        ASSERT_TRUE(known.save());
    }
    e2e::Browser browser(serviceType);
    ASSERT_TRUE(host.start()) << host.log();
    ASSERT_TRUE(advertSeen(browser, 10)) << host.log();

    testdevice::KnownMacs known(file);
    ASSERT_TRUE(known.load());
    const auto now = std::chrono::system_clock::now();
    const auto adverts = own(browser.services());
    // The remembered Mac and the live advert must merge into one row: matched by key, it keeps its
    // old name and counts as online.
    const auto rows = known.rows(adverts, now);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Old Mac");
    EXPECT_EQ(rows[0].state, MacList::State::online);
    const auto choice = known.choose(adverts, now);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->advert.port, host.port());

    // Dials the address and port found by browsing, not the loopback address the other tests use.
    ASSERT_TRUE(
        phone.connect(choice->advert.address, static_cast<std::uint16_t>(choice->advert.port)))
        << choice->advert.address;
    ASSERT_TRUE(phone.readChallenge()) << host.log();
    phone.sendHello(macKey());
    const auto offer = phone.read(10);
    ASSERT_TRUE(offer && offer->is<SignalMessage::Offer>()) << host.log();
    ASSERT_TRUE(phone.trust().verifyOffer(macPublicKey(), offer->as<SignalMessage::Offer>()->sdp, 8,
                                          8, offer->as<SignalMessage::Offer>()->signature));
    const auto list = phone.read();
    ASSERT_TRUE(list && list->is<SignalMessage::DeviceList>());
    const auto devices =
        SignedDeviceList::verify(list->as<SignalMessage::DeviceList>()->list, macPublicKey(), 0);
    // No save() follows, so the fresh load below also shows that noteSession wrote the file
    // itself.
    ASSERT_TRUE(known.noteSession(choice->row.name, macPublicKey(), devices, now));

    testdevice::KnownMacs reread(file);
    ASSERT_TRUE(reread.load());
    const auto record = reread.list.record("Old Mac");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->hostKey, macKey());
    EXPECT_EQ(record->devices, devices);
    ASSERT_TRUE(record->lastConnected);
    // The margin leaves room for a stored time that is coarser than the clock's.
    EXPECT_LT(std::chrono::abs(*record->lastConnected - now), std::chrono::seconds(1));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type; 0600 lets the owner alone read
    // and write.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A file it can't read is reported and never written over.
    std::ofstream(file, std::ios::trunc) << "{\"known\": 3";
    testdevice::KnownMacs broken(file);
    EXPECT_FALSE(broken.load());
    EXPECT_TRUE(broken.problem());
    // A change made after the failed load must not make the file writable again: save() still
    // refuses, and the text stays as it was.
    broken.list.noteHostKey("Another Mac", macKey());
    EXPECT_FALSE(broken.save());
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"known\": 3");
}

TEST_F(HostIntakeTest, RemovesADeviceAPairedDeviceAsksToRemove) {
    ASSERT_TRUE(host.start()) << host.log();
    reach(phone);
    // The phone names the tablet by its public key, and the bye is checked against that same key.
    const Bytes target = tablet.publicKey().x963Representation();
    phone.sendRemoveDevice(macKey(), target);
    const auto bye = phone.readBye();
    ASSERT_TRUE(bye) << host.log();
    EXPECT_TRUE(phone.verifyRemoved(macPublicKey(), target, *bye));
    // The phone asked for another device's removal: it is still paired itself.
    EXPECT_EQ(phone.goodbye(macPublicKey(), *bye, false).outcome,
              (MacGoodbye::Outcome{MacGoodbye::Ended{SessionEnd::macDisconnected, {}, false}}));

    // The file is read without waiting, so the host must have stored the new list before it sent
    // the bye.
    struct stat info {};
    ASSERT_EQ(::stat(host.deviceListFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::ifstream in(host.deviceListFile(), std::ios::binary);
    const Bytes stored{std::istreambuf_iterator<char>(in), {}};
    // Verifying with the Mac's key shows that the shortened list was signed again and not merely
    // edited.
    const auto list = SignedDeviceList::verify(
        SignedDeviceList::fromJson(WireCodec::readJson(stored, 1 << 20)), macPublicKey(), 0);
    EXPECT_FALSE(list.contains(tablet.publicKey()));
    EXPECT_TRUE(list.contains(phone.publicKey()));
}

TEST_F(HostIntakeTest, ADeviceThatRemovesItselfReadsItselfUnpaired) {
    ASSERT_TRUE(host.start()) << host.log();
    reach(tablet);
    tablet.sendRemoveDevice(macKey(), tablet.publicKey().x963Representation());
    const auto bye = tablet.readBye();
    ASSERT_TRUE(bye) << host.log();
    // The last flag is the difference from the phone's case: it is true because the removed key is
    // this device's own.
    EXPECT_EQ(tablet.goodbye(macPublicKey(), *bye, false).outcome,
              (MacGoodbye::Outcome{MacGoodbye::Ended{SessionEnd::macDisconnected, {}, true}}));
    // A forged "removed" (the right word, no valid signature) unpairs nothing.
    SignalMessage::Bye forged = *bye;
    // Everything but the signature stays as in the real bye, so the changed outcome comes from the
    // signature alone.
    forged.signature = Bytes(64, 1);
    EXPECT_EQ(tablet.goodbye(macPublicKey(), forged, false).outcome,
              (MacGoodbye::Outcome{MacGoodbye::Ended{SessionEnd::macDisconnected, {}, false}}));
}

TEST_F(HostIntakeTest, ACorruptedDeviceListTrustsNoDeviceAndTheHostRuns) {
    // This replaces the valid list from SetUp before the host starts. The phone was in that list,
    // so its refusal below shows that no pairing survived.
    std::ofstream(host.deviceListFile(), std::ios::trunc) << "{\"body\": 12";
    ASSERT_TRUE(host.start()) << host.log();
    EXPECT_TRUE(host.waitForLine("host: device list unreadable (malformedMessage) — no device is "
                                 "trusted until it pairs again"));
    reach(phone);
    phone.sendHello(macKey());
    const auto bye = phone.readBye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "untrusted");
    EXPECT_TRUE(host.running());
}

TEST_F(HostIntakeTest, WithoutItsAdvertTheHostStillListens) {
    e2e::Browser browser(serviceType);
    ASSERT_TRUE(host.start({"--no-advert"})) << host.log();
    // No port was asked for, so the expected line is built from the one the host reports.
    EXPECT_TRUE(host.waitForLine("host: listening on port " + std::to_string(host.port()) +
                                 ", not advertising"));
    reach(phone);
    // Nothing should turn up, so a passing run spends the full two seconds here.
    EXPECT_FALSE(advertSeen(browser, 2));
}

TEST_F(HostIntakeTest, AFifthIdleConnectionFromOneAddressIsRefused) {
    ASSERT_TRUE(host.start()) << host.log();
    // The vector keeps the four connections open until the test ends. None sends a hello, and each
    // has read its challenge before the next connects, so the host has taken all four by the time
    // the fifth arrives.
    std::vector<std::unique_ptr<SignalingDevice>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<SignalingDevice>("Idle"));
        reach(*idle.back());
    }
    SignalingDevice fifth("Fifth");
    // The connection itself succeeds; the refusal shows in the host closing it without ever
    // sending a challenge.
    ASSERT_TRUE(fifth.connect("127.0.0.1", host.port()));
    EXPECT_TRUE(fifth.waitClosed());
    EXPECT_FALSE(fifth.readChallenge(0.1));
    EXPECT_TRUE(host.waitForLine("host: 4 connections already wait from one address — refusing"));
}

} // namespace
} // namespace orvanta
