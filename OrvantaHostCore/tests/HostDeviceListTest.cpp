/*
 * Drives a HostDeviceList over a real file and checks what it holds in memory, what lands on disk,
 * what it logs and how often its callbacks fire. Lists built by make() share one path, so a later
 * list plays the next run of the host reading what an earlier one saved. They also share the
 * counters and the log, so a test resets these before the step it measures.
 */
#include "OrvantaHostCore/HostDeviceList.h"

#include "OrvantaKit/Log.h"
#include "OrvantaKit/WireCodec.h"
#include "OrvantaKit/tests/TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orvanta {
namespace {

using testing::FileSizeLimit;
using testing::TestFolder;

const ReferenceDate::TimePoint someDate =
    ReferenceDate::TimePoint(std::chrono::seconds(1'700'000'000));

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed by the end of the statement, so a list can load the whole
// content straight after. Old content is replaced.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

class HostDeviceListTest : public ::testing::Test {
protected:
    // Doesn't load, so a test can still set the list up before it calls load(). Passing a key
    // plays a host whose identity differs from the one that saved the file.
    std::unique_ptr<HostDeviceList> make(std::shared_ptr<const IdentityKey> key = nullptr) {
        auto list = std::make_unique<HostDeviceList>(file);
        list->setIdentity(key ? key : mac);
        list->onChange = [this] { ++changes; };
        list->onSaved = [this] { ++saves; };
        return list;
    }

    // Declared before the path below, which is built from it.
    TestFolder folder;
    std::filesystem::path file = folder / "Orvanta Host" / "devices.json";
    std::shared_ptr<const IdentityKey> mac =
        std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate());
    P256::PublicKey phone = P256::PrivateKey::generate().publicKey();
    P256::PublicKey tablet = P256::PrivateKey::generate().publicKey();
    int changes = 0;
    int saves = 0;
    Log::Capture log;
};

TEST_F(HostDeviceListTest, AMissingFileStartsOverSilently) {
    auto list = make();
    list->load();
    EXPECT_TRUE(list->devices().devices.empty());
    // Started over but not unverifiable: with no file there is nothing to distrust, so no change
    // is announced.
    EXPECT_TRUE(list->startedOver());
    EXPECT_FALSE(list->unverifiable());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(HostDeviceListTest, ChangesAreSavedSignedAndPrivate) {
    auto list = make();
    list->load();
    EXPECT_TRUE(list->add(phone, "Anna's iPhone", DeviceKind::iPhone, someDate));
    EXPECT_TRUE(list->add(tablet, "iPad", DeviceKind::iPad, someDate));
    EXPECT_TRUE(list->rename(phone, "Anna's Phone"));
    // The name is already this one, so nothing is saved and the count below stays at 3 for four
    // calls.
    EXPECT_FALSE(list->rename(phone, "Anna's Phone"));
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(testing::modeOf(file), 0600u);
    EXPECT_EQ(testing::modeOf(file.parent_path()), 0700u);
    // Checks the file apart from load(): it is parsed with a limit of 1 MiB and verified with the
    // Mac's public key.
    const auto stored = SignedDeviceList::fromJson(WireCodec::readJson(readFile(file), 1 << 20));
    EXPECT_EQ(SignedDeviceList::verify(stored, mac->publicKey(), 0), list->devices());

    auto again = make();
    again->load();
    EXPECT_EQ(again->devices(), list->devices());
    EXPECT_EQ(again->devices().devices.front().name, "Anna's Phone");
    EXPECT_FALSE(again->startedOver());
    EXPECT_TRUE(log.contains("host: 2 paired device(s)"));

    EXPECT_TRUE(again->remove(tablet));
    EXPECT_FALSE(again->remove(tablet));
    EXPECT_TRUE(log.contains("host: removed " + fingerprint(tablet) + " from the device list"));
    // A third list shows that the removal reached the file and not just memory.
    auto third = make();
    third->load();
    EXPECT_FALSE(third->devices().contains(tablet));
    EXPECT_TRUE(third->devices().contains(phone));
}

TEST_F(HostDeviceListTest, AnUnreadableFileTrustsNoDeviceAndStaysOnDisk) {
    auto original = make();
    original->add(phone, "Phone", std::nullopt, someDate);
    const Bytes good = readFile(file);
    auto tampered = good;
    // Flips one bit in the middle and keeps the length, so the size gives nothing away.
    tampered[tampered.size() / 2] ^= 0x01;
    // Properly signed, but with another key. It has its own path so that saving it leaves the
    // first file alone.
    auto otherMacs = std::make_unique<HostDeviceList>(folder / "other.json");
    otherMacs->setIdentity(std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate()));
    otherMacs->add(phone, "Phone", std::nullopt, someDate);

    // Each row fails in its own way; the last is a single byte over the size limit.
    const struct {
        const char* name;
        Bytes content;
    } cases[] = {
        {"not JSON", bytesOf("{\"body\":")},
        {"no signature", bytesOf("{\"body\":\"e30=\"}")},
        {"a changed byte", tampered},
        {"another Mac's list", readFile(folder / "other.json")},
        {"far too large", Bytes(HostDeviceList::largestFile + 1, ' ')},
    };
    for (const auto& c : cases) {
        writeFile(file, c.content);
        // Cleared for each case, so the one log line and the one change expected below come from
        // this load.
        log.clear();
        changes = 0;
        auto list = make();
        list->load();
        EXPECT_TRUE(list->devices().devices.empty()) << c.name;
        EXPECT_TRUE(list->unverifiable()) << c.name;
        EXPECT_TRUE(list->startedOver()) << c.name;
        EXPECT_EQ(changes, 1) << c.name;
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_TRUE(log.lines()[0].starts_with("host: device list unreadable ("));
        EXPECT_TRUE(log.lines()[0].ends_with(") — no device is trusted until it pairs again"));
        // Loading must leave the bad file as it was; only a save may replace it.
        EXPECT_EQ(readFile(file), c.content) << c.name;
    }

    // The next save replaces the file and clears the mark.
    auto list = make();
    // The file still holds the oversized last case, so this list starts empty and ends with the
    // tablet alone.
    list->load();
    EXPECT_TRUE(list->add(tablet, "Tablet", std::nullopt, someDate));
    EXPECT_FALSE(list->unverifiable());
    EXPECT_EQ(list->devices().devices.size(), 1u);
}

TEST_F(HostDeviceListTest, AFileThatCannotBeReadIsSaidSo) {
    // A directory at the file's own path exists but can't be read as a file, which gives a
    // different log line from bad content.
    std::filesystem::create_directories(file);
    auto list = make();
    list->load();
    EXPECT_TRUE(list->unverifiable());
    EXPECT_TRUE(log.contains("host: the device list couldn't be read ("));
}

TEST_F(HostDeviceListTest, AMovedIdentityIgnoresTheFileUntilTheFirstSave) {
    // Leaves a valid file signed with mac, which doesn't match the fresh key of the next list.
    make()->add(phone, "Phone", std::nullopt, someDate);
    auto list = make(std::make_shared<P256::PrivateKey>(P256::PrivateKey::generate()));
    // Has to come before load(). Without it, a list signed with another key counts as
    // unverifiable, as in the case of another Mac's list above.
    list->setIdentityMovedHere(true);
    changes = 0;
    list->load();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(list->devices().devices.empty());
    EXPECT_FALSE(list->unverifiable());
    list->add(tablet, "Tablet", std::nullopt, someDate);
    EXPECT_FALSE(list->identityMovedHere());
}

TEST_F(HostDeviceListTest, AChangeThatCannotBeSavedIsUndone) {
    auto list = make();
    ASSERT_TRUE(list->add(phone, "Phone", std::nullopt, someDate));
    const Bytes before = readFile(file);
    const DeviceList listed = list->devices();
    saves = 0;
    {
        // Far too small for a device list, so each save in this block fails. The limit ends with
        // the block, before the file is read back.
        FileSizeLimit full(16);
        EXPECT_FALSE(list->add(tablet, "Tablet", std::nullopt, someDate));
        EXPECT_FALSE(list->rename(phone, "Renamed"));
        EXPECT_FALSE(list->remove(phone));
    }
    // Memory has to go back along with the file, or the host would trust a device that is gone
    // after a restart.
    EXPECT_EQ(list->devices(), listed);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(log.contains("host: couldn't add Tablet (" + fingerprint(tablet) +
                             ") to the device list ("));
    EXPECT_TRUE(log.contains("host: couldn't rename " + fingerprint(phone) + " to Renamed"));
    EXPECT_TRUE(log.contains("host: couldn't remove " + fingerprint(phone)));
    // This is the ending of a successful removal's log line. The failed add says "to the device
    // list", so it doesn't match.
    EXPECT_FALSE(log.contains("from the device list"));
}

TEST_F(HostDeviceListTest, AFullListRefusesTheFiftyFirstDevice) {
    auto list = make();
    for (std::size_t i = 0; i < DeviceList::maxDevices; ++i)
        ASSERT_TRUE(list->add(P256::PrivateKey::generate().publicKey(), "D" + std::to_string(i),
                              std::nullopt, someDate));
    // The list already holds maxDevices, so this add fails on the count and not on the disk, and
    // the log gives that reason.
    EXPECT_FALSE(list->add(phone, "Phone", std::nullopt, someDate));
    EXPECT_TRUE(log.contains("host: couldn't add Phone (" + fingerprint(phone) +
                             ") to the device list (deviceListFull)"));
}

TEST_F(HostDeviceListTest, TheServiceRefusingTheList) {
    auto list = make();
    list->load();
    list->add(phone, "Phone", std::nullopt, someDate); // version 1
    saves = 0;
    // With false there is no save, even though 5 is above the list's version 1.
    list->handleListRefused(false, 5);
    EXPECT_EQ(saves, 0);
    // The list started over because load() found no file, so it may carry on above the named
    // version: 5 + 1 = 6, saved once.
    list->handleListRefused(true, 5);
    EXPECT_EQ(list->devices().version, 6);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(log.contains(
        "host: the device list started over — carried on above v5, the version the room kept"));
    EXPECT_FALSE(list->olderThanSeen());
    changes = 0;
    // Having carried on once, the list no longer jumps ahead: 9 is above 6, so it is marked as
    // older and stays at 6. The repeated call announces nothing new, hence one change.
    list->handleListRefused(true, 9);
    list->handleListRefused(true, 9);
    EXPECT_TRUE(list->olderThanSeen());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(list->devices().version, 6);

    // Without the file, the next list starts over again instead of loading version 6.
    std::filesystem::remove(file);
    auto fresh = make();
    fresh->load();
    // The largest signed 32-bit value leaves no room for a version above it in that range.
    fresh->handleListRefused(true, 2147483647);
    EXPECT_TRUE(log.contains("host: rendezvous named an impossible list version (2147483647) — "
                             "ignored"));
    // The ignored version still ends the started-over state, and the list isn't marked as older.
    EXPECT_FALSE(fresh->startedOver());
    EXPECT_FALSE(fresh->olderThanSeen());
}

} // namespace
} // namespace orvanta
