/*
 * Checks how loadOrCreate() settles on a device's identity key: open the saved one, replace it,
 * make a first one, or fail. The tests give it an in-memory store, a fake enclave and the two
 * questions it asks, whether the key can sign and whether protected data is available, so that
 * each outcome can be forced without hardware. The store's counters then show what was written.
 * Two rules run through the tests: a failure leaves the store as it was, and owners are recorded
 * for software keys only.
 */
#include "OrvantaKit/trust/DeviceIdentity.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/testing/ErrorOf.h"
#include "OrvantaKit/testing/TestKeys.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Check = DeviceIdentity::KeyCheck;

// An identity store in memory that records what it was asked and can fail on command.
struct MemoryStore final : IdentityStore {
    std::optional<Bytes> bytes;
    std::optional<std::string> owner;
    // When set, load() throws a keychain error with this status; saveFails does the same for
    // save().
    std::optional<std::int32_t> loadFails;
    std::optional<std::int32_t> saveFails;
    // Counts saves that went through; a failing one throws before it gets here.
    int saves = 0;
    int ownerReads = 0;
    int ownerRecords = 0;

    std::optional<Bytes> load() override {
        if (loadFails)
            throw OrvantaError::keychain(*loadFails);
        return bytes;
    }
    void save(ByteView keyBytes) override {
        if (saveFails)
            throw OrvantaError::keychain(*saveFails);
        ++saves;
        bytes = Bytes(keyBytes.begin(), keyBytes.end());
        // A new key starts without an owner, so a test finds one after a save only if recordMac()
        // was called later.
        owner.reset();
    }
    std::optional<std::string> savedMac() override {
        ++ownerReads;
        return owner;
    }
    void recordMac(std::string_view machine) override {
        ++ownerRecords;
        owner = std::string(machine);
    }
};

// Hardware keys that are software keys in disguise: the reference is "enclave:" and the scalar.
struct FakeEnclave final : SecureEnclave {
    // Set to false, this makes make() throw, which drives the fallback to a software key.
    bool canMake = true;
    // Mutable because make() is const in the interface. It counts keys handed out, not failed
    // attempts.
    mutable int made = 0;

    std::shared_ptr<const IdentityKey> open(ByteView reference) const override {
        const std::string text = textOf(reference);
        // rfind from position 0 can match only at the very start, so this is a prefix test.
        if (text.rfind("enclave:", 0) != 0)
            throw std::runtime_error("not ours");
        // Skips the 8 characters of "enclave:"; what follows must be a valid raw scalar, or there
        // is no key and the reference counts as broken.
        auto key = P256::PrivateKey::fromRaw(reference.subspan(8));
        if (!key)
            throw std::runtime_error("broken reference");
        return std::make_shared<const P256::PrivateKey>(std::move(*key));
    }
    MadeKey make() const override {
        if (!canMake)
            throw std::runtime_error("no enclave today");
        ++made;
        auto key = P256::PrivateKey::generate();
        Bytes reference = bytesOf("enclave:");
        // The scalar has to be read before `key` is moved into the shared pointer below.
        const Bytes raw = key.rawRepresentation();
        reference.insert(reference.end(), raw.begin(), raw.end());
        return {std::make_shared<const P256::PrivateKey>(std::move(key)), reference};
    }
};

const std::optional<std::string> here = "machine-here";
const auto usable = [](const IdentityKey&) { return true; };
const auto unusable = [](const IdentityKey&) { return false; };
const auto available = [] { return true; };
const auto unavailable = [] { return false; };

OrvantaError failureOf(const std::function<void()>& run) {
    return testing::errorOf(run);
}

std::string fingerprintOf(const DeviceIdentity& identity) {
    return fingerprint(identity.key()->publicKey());
}

// The table fixes the order of the rules. Two known owners that differ decide first, whatever the
// other answers are. Otherwise a usable key stays, and an unusable one is `moved` if protected
// data is available and `notYet` if it is not. A missing name on either side counts as no
// difference.
TEST(DeviceIdentity, KeyCheckDecisions) {
    struct Case {
        bool usable, available;
        std::optional<std::string> owner, thisMac;
        Check expected;
    };
    const Case cases[] = {
        {true, true, "a", "a", Check::here},
        {true, true, "a", "b", Check::moved}, // another Mac's key, though it still signs
        {false, false, "a", "b", Check::moved},
        {true, false, std::nullopt, "b", Check::here},
        {true, true, "a", std::nullopt, Check::here},
        {false, true, "a", "a", Check::moved},
        {false, false, "a", "a", Check::notYet},
        {false, false, std::nullopt, std::nullopt, Check::notYet},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceIdentity::checkKey(c.usable, c.available, c.owner, c.thisMac), c.expected)
            << c.usable << c.available << c.owner.value_or("-") << c.thisMac.value_or("-");
}

TEST(DeviceIdentity, SavedSoftwareKeysAndTheirOwners) {
    struct Case {
        const char* name;
        std::optional<std::string> owner;
        std::optional<std::string> thisMac;
        bool keptOldKey;
        std::optional<std::string> ownerAfter;
    };
    const Case cases[] = {
        {"own key", here, here, true, here},
        {"no owner yet: this Mac is recorded", std::nullopt, here, true, here},
        {"no identifier here: nothing compared or recorded", "elsewhere", std::nullopt, true,
         "elsewhere"},
        {"another Mac's key is replaced", "elsewhere", here, false, here},
    };
    for (const auto& c : cases) {
        MemoryStore store;
        store.bytes = testing::macScalar;
        store.owner = c.owner;
        const auto identity = DeviceIdentity::loadOrCreate(store, false, c.thisMac);
        // macPublic is the public half of the stored macScalar, so this comparison tells the kept
        // key from a new one.
        const bool kept = identity.key()->publicKey().x963Representation() == testing::macPublic;
        EXPECT_EQ(kept, c.keptOldKey) << c.name;
        EXPECT_EQ(identity.replacedKeyFromAnotherDevice(), !c.keptOldKey) << c.name;
        EXPECT_FALSE(identity.isInSecureEnclave()) << c.name;
        EXPECT_EQ(store.owner, c.ownerAfter) << c.name;
        // Recording an owner is not a save: the row without an owner ends with one recorded and
        // still no saves.
        EXPECT_EQ(store.saves, c.keptOldKey ? 0 : 1) << c.name;
    }
}

TEST(DeviceIdentity, EmptyStoreGetsAFreshSoftwareKeyThatLoadsAgain) {
    MemoryStore store;
    const auto made = DeviceIdentity::loadOrCreate(store, false, here);
    ASSERT_TRUE(store.bytes);
    // A software key is stored as its bare 32-byte scalar, without any marker.
    EXPECT_EQ(store.bytes->size(), 32u);
    EXPECT_EQ(store.owner, here);
    EXPECT_FALSE(made.replacedKeyFromAnotherDevice());
    EXPECT_FALSE(made.isInSecureEnclave());

    const auto loaded = DeviceIdentity::loadOrCreate(store, false, here);
    EXPECT_EQ(fingerprintOf(loaded), fingerprintOf(made));
    // One save over both calls: the second opened the stored key and wrote nothing.
    EXPECT_EQ(store.saves, 1);
}

TEST(DeviceIdentity, KeyThatCannotSign) {
    MemoryStore store;
    store.bytes = testing::macScalar;
    store.owner = here;
    // Protected data not yet available: fail, touch nothing.
    EXPECT_EQ(
        failureOf([&] { DeviceIdentity::loadOrCreate(store, false, here, unusable, unavailable); }),
        OrvantaError::keychain(-25308));
    // A key that cannot sign may only be waiting for protected data. Replacing it at this point
    // would throw away the identity other devices know.
    EXPECT_EQ(store.bytes, testing::macScalar);
    EXPECT_EQ(store.saves, 0);

    // With protected data available that explanation is gone, so the key is replaced even though
    // its recorded owner is this machine.
    const auto replaced = DeviceIdentity::loadOrCreate(store, false, here, unusable, available);
    EXPECT_TRUE(replaced.replacedKeyFromAnotherDevice());
    EXPECT_NE(store.bytes, testing::macScalar);
}

TEST(DeviceIdentity, BothTestsRunEvenWhenTheOwnerDecides) {
    MemoryStore store;
    store.bytes = testing::macScalar;
    store.owner = "elsewhere";
    std::vector<std::string> calls;
    // The owner "elsewhere" alone already makes the key `moved`, so a short-circuiting check would
    // skip a callback. The recorded list pins down both calls and their order.
    DeviceIdentity::loadOrCreate(
        store, false, here,
        [&](const IdentityKey&) {
            calls.push_back("usable");
            return true;
        },
        [&] {
            calls.push_back("available");
            return true;
        });
    EXPECT_EQ(calls, (std::vector<std::string>{"usable", "available"}));
}

TEST(DeviceIdentity, FailuresLeaveTheStoreUntouched) {
    // One byte below and one above the 32 of a raw scalar: the length must match exactly, with
    // neither padding nor cutting.
    for (std::size_t size : {31u, 33u}) {
        MemoryStore store;
        store.bytes = Bytes(size, 0x11);
        EXPECT_EQ(failureOf([&] { DeviceIdentity::loadOrCreate(store, false, here); }),
                  OrvantaError(OrvantaError::Case::identityKeyUnreadable))
            << size;
        EXPECT_EQ(store.saves, 0);
        EXPECT_EQ(store.ownerRecords, 0);
    }

    MemoryStore locked;
    // A load that fails is not an empty store. Taking it for one would overwrite the saved key
    // with a fresh one.
    locked.loadFails = -25308;
    EXPECT_EQ(failureOf([&] { DeviceIdentity::loadOrCreate(locked, false, here); }),
              OrvantaError::keychain(-25308));
    EXPECT_EQ(locked.saves, 0);

    MemoryStore full;
    full.saveFails = -34;
    EXPECT_EQ(failureOf([&] { DeviceIdentity::loadOrCreate(full, false, here); }),
              OrvantaError::keychain(-34));
    // The owner is recorded only after the key is saved, so a failed save leaves no owner for a
    // key that was never stored.
    EXPECT_EQ(full.ownerRecords, 0);
}

TEST(DeviceIdentity, HardwareKeysCarryNoOwner) {
    FakeEnclave enclave;
    MemoryStore store;
    const auto made = DeviceIdentity::loadOrCreate(store, true, here, usable, available, enclave);
    EXPECT_TRUE(made.isInSecureEnclave());
    EXPECT_FALSE(made.replacedKeyFromAnotherDevice());
    ASSERT_TRUE(store.bytes);
    EXPECT_EQ(textOf(*store.bytes).substr(0, 8), "enclave:");
    EXPECT_EQ(store.ownerRecords, 0);

    const auto loaded = DeviceIdentity::loadOrCreate(store, true, here, usable, available, enclave);
    EXPECT_TRUE(loaded.isInSecureEnclave());
    EXPECT_EQ(fingerprintOf(loaded), fingerprintOf(made));
    // Zero across both calls although `here` was passed in: for a hardware key the owner is not
    // even looked up.
    EXPECT_EQ(store.ownerReads, 0);
    EXPECT_EQ(store.ownerRecords, 0);
}

TEST(DeviceIdentity, HardwareFallsBackToSoftware) {
    // Making fails: a software key with its owner.
    FakeEnclave broken;
    broken.canMake = false;
    MemoryStore empty;
    const auto made = DeviceIdentity::loadOrCreate(empty, true, here, usable, available, broken);
    EXPECT_FALSE(made.isInSecureEnclave());
    EXPECT_EQ(empty.owner, here);

    // A saved software key is not a hardware reference: it opens as software.
    FakeEnclave enclave;
    MemoryStore software;
    software.bytes = testing::macScalar;
    // The enclave throws for these bytes because they lack its prefix, and they are then read as a
    // raw scalar.
    const auto loaded =
        DeviceIdentity::loadOrCreate(software, true, here, usable, available, enclave);
    EXPECT_FALSE(loaded.isInSecureEnclave());
    EXPECT_EQ(loaded.key()->publicKey().x963Representation(), testing::macPublic);

    // Another machine's hardware reference opens neither way.
    MemoryStore foreign;
    // The prefix fits, but 9 bytes follow it where 32 are needed, so the enclave refuses it. At 17
    // bytes in all it is no software scalar either.
    foreign.bytes = bytesOf("enclave:too short");
    EXPECT_EQ(failureOf([&] {
                  DeviceIdentity::loadOrCreate(foreign, true, here, usable, available, enclave);
              }),
              OrvantaError(OrvantaError::Case::identityKeyUnreadable));
}

TEST(DeviceIdentity, UnusableHardwareKeyIsReplacedByAHardwareKey) {
    FakeEnclave enclave;
    MemoryStore store;
    DeviceIdentity::loadOrCreate(store, true, here, usable, available, enclave);
    // Copied out because the next call overwrites the store.
    const Bytes first = *store.bytes;
    const auto replaced =
        DeviceIdentity::loadOrCreate(store, true, here, unusable, available, enclave);
    EXPECT_TRUE(replaced.isInSecureEnclave());
    // True although no owner was ever recorded: a key that cannot sign while protected data is
    // available counts as moved.
    EXPECT_TRUE(replaced.replacedKeyFromAnotherDevice());
    EXPECT_NE(*store.bytes, first);
    // One key for the first call and one for the replacement; opening the saved reference makes
    // none.
    EXPECT_EQ(enclave.made, 2);
}

TEST(DeviceIdentity, CanSignIsFalseForAKeyThatThrows) {
    // Offers a valid public key but throws when asked to sign, so canSign() has to catch the error
    // and answer false.
    struct Refusing final : IdentityKey {
        P256::PublicKey publicKey() const override {
            return *P256::PublicKey::fromX963(testing::macPublic);
        }
        Bytes signature(ByteView) const override { throw std::runtime_error("locked"); }
    };
    EXPECT_FALSE(DeviceIdentity::canSign(Refusing{}));
    EXPECT_TRUE(DeviceIdentity::canSign(P256::PrivateKey::generate()));
}

} // namespace
} // namespace orvanta
