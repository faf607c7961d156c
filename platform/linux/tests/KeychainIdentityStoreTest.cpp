/*
 * Checks KeychainIdentityStore, which keeps a device key as an item's data and the owning
 * machine's identifier as its generic attribute. Some tests run it over a real FileSecretStore
 * together with DeviceIdentity::loadOrCreate, to see when a key is kept, replaced or refused. The
 * others put a scripted store beneath it, to see which status codes are thrown as errors, which
 * mean absence and which are merely logged.
 */
#include "platform/linux/KeychainIdentityStore.h"

#include "OrvantaKit/trust/DeviceIdentity.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/OrvantaError.h"
#include "OrvantaKit/testing/ErrorOf.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using testing::modeOf;
using testing::TestFolder;

// Stands for this machine in the calls below; a key recorded under another text counts as another
// machine's.
const std::optional<std::string> here = "3d1219c7c4c5404aaa1f6d2a48adfda4";

// A secret store that answers whatever status it is told to, and remembers what it was asked.
struct ScriptedSecrets final : SecretStore {
    // Each operation has its own status, and all start at success, so a test sets just the ones it
    // wants to fail.
    std::int32_t copyStatus = success;
    std::int32_t replaceStatus = success;
    std::int32_t updateStatus = success;
    std::int32_t removeStatus = success;
    // What `copy` hands out, whatever status goes with it. `replace` and `updateGeneric` don't
    // change it; a test sets it directly.
    Item item;
    // Empty until the first call, then overwritten by each one, so it also shows whether the store
    // was reached.
    std::optional<Query> lastQuery;

    Found copy(const Query& query) override {
        lastQuery = query;
        return {copyStatus, item};
    }
    std::int32_t replace(const Query& query, const Item&) override {
        lastQuery = query;
        return replaceStatus;
    }
    std::int32_t updateGeneric(const Query& query, ByteView) override {
        lastQuery = query;
        return updateStatus;
    }
    std::int32_t remove(const Query& query) override {
        lastQuery = query;
        return removeStatus;
    }
};

// The members depend on their order: the folder is built from `data`, the secrets from the folder
// and the store from the secrets. Destruction runs backwards, so the temporary folder goes last.
struct FileBacked {
    TestFolder data;
    std::filesystem::path folder = data / "Orvanta Host" / FileSecretStore::folderName;
    std::shared_ptr<FileSecretStore> secrets = std::make_shared<FileSecretStore>(folder);
    KeychainIdentityStore store{secrets, "host"};

    std::filesystem::path itemFile() const {
        // The store above is given no service and so uses the default one; this query must match
        // it to name the same file.
        return secrets->itemFile({KeychainIdentityStore::defaultService, "host"});
    }
};

OrvantaError failureOf(const std::function<void()>& run) {
    return testing::errorOf(run);
}

// Identities are compared by their public keys, so a test can tell a reloaded key from a new one
// without touching the private part.
std::string fingerprintOf(const DeviceIdentity& identity) {
    return fingerprint(identity.key()->publicKey());
}

TEST(KeychainIdentityStore, EmptyStoreGetsAKeyThatLoadsAgain) {
    FileBacked f;
    // With nothing stored, this makes a key, saves it and records `here` as its owner. The key is
    // not reported as a replacement, since there was none before it.
    const auto made = DeviceIdentity::loadOrCreate(f.store, false, here);
    EXPECT_FALSE(made.replacedKeyFromAnotherDevice());
    EXPECT_EQ(f.store.savedMac(), here);
    ASSERT_TRUE(f.store.load());
    EXPECT_EQ(f.store.load()->size(), 32u);
    EXPECT_EQ(modeOf(f.itemFile()), 0600u);
    EXPECT_EQ(modeOf(f.folder), 0700u);

    // The recorded owner matches, so the second call must load the saved key rather than make
    // another.
    const auto loaded = DeviceIdentity::loadOrCreate(f.store, false, here);
    EXPECT_EQ(fingerprintOf(loaded), fingerprintOf(made));
    EXPECT_FALSE(loaded.replacedKeyFromAnotherDevice());
}

TEST(KeychainIdentityStore, KeyOwnedByAnotherMachineIsReplaced) {
    FileBacked f;
    // The first call records "elsewhere" as the owner. The second finds that this differs from
    // `here`, so it makes a new key and records the new owner.
    const auto original = DeviceIdentity::loadOrCreate(f.store, false, "elsewhere");
    const auto moved = DeviceIdentity::loadOrCreate(f.store, false, here);
    EXPECT_TRUE(moved.replacedKeyFromAnotherDevice());
    EXPECT_NE(fingerprintOf(moved), fingerprintOf(original));
    EXPECT_EQ(f.store.savedMac(), here);
}

TEST(KeychainIdentityStore, SavedBytesThatAreNoKeyStayUntouched) {
    // One byte less and one more than the 32 of a key. `save` takes either; the length matters
    // when loadOrCreate tries to use the bytes.
    for (std::size_t size : {31u, 33u}) {
        FileBacked f;
        f.store.save(Bytes(size, 0x11));
        EXPECT_EQ(failureOf([&] { DeviceIdentity::loadOrCreate(f.store, false, here); }),
                  OrvantaError(OrvantaError::Case::identityKeyUnreadable))
            << size;
        // The refused bytes must still be there, without an owner: overwriting them would destroy
        // something that might yet be recovered.
        EXPECT_EQ(f.store.load(), Bytes(size, 0x11));
        EXPECT_EQ(f.store.savedMac(), std::nullopt);
    }
}

TEST(KeychainIdentityStore, FailedSaveKeepsTheOldKey) {
    FileBacked f;
    const auto made = DeviceIdentity::loadOrCreate(f.store, false, here);
    const Bytes saved = *f.store.load();
    {
        Log::Capture log;
        // The limit of 16 bytes is below the 32 of the key, so the write can't complete. It holds
        // for this block only; the successful save further down needs it lifted.
        testing::FileSizeLimit full(16);
        EXPECT_EQ(failureOf([&] { f.store.save(Bytes(32, 0x22)); }),
                  OrvantaError::keychain(SecretStore::ioError));
    }
    EXPECT_EQ(f.store.load(), saved);
    // The owner must survive with the key. Had it been lost or changed, the next loadOrCreate
    // could not be relied on to keep the same identity.
    EXPECT_EQ(f.store.savedMac(), here);
    EXPECT_EQ(fingerprintOf(DeviceIdentity::loadOrCreate(f.store, false, here)),
              fingerprintOf(made));

    // A successful save replaces the key and clears the owner with the old key.
    f.store.save(Bytes(32, 0x22));
    EXPECT_EQ(f.store.load(), Bytes(32, 0x22));
    EXPECT_EQ(f.store.savedMac(), std::nullopt);
}

TEST(KeychainIdentityStore, StoreStatusesBecomeKeychainErrors) {
    auto secrets = std::make_shared<ScriptedSecrets>();
    KeychainIdentityStore store(secrets, "host");

    // A status other than itemNotFound must reach the caller with its number intact. Taken for an
    // empty store, it would lead loadOrCreate to make a new key while the old one may still exist.
    secrets->copyStatus = -25308;
    EXPECT_EQ(failureOf([&] { DeviceIdentity::loadOrCreate(store, false, here); }),
              OrvantaError::keychain(-25308));
    EXPECT_EQ(failureOf([&] { DeviceIdentity::loadOrCreate(store, false, here); }).textForm(),
              "keychain(status: -25308)");
    ASSERT_TRUE(secrets->lastQuery);
    EXPECT_EQ(secrets->lastQuery->service, "com.velmora.orvanta.identity");
    EXPECT_EQ(secrets->lastQuery->account, "host");
    EXPECT_FALSE(secrets->lastQuery->dataProtection);

    // This one status means there is no key yet, so `load` answers with nothing instead of
    // throwing.
    secrets->copyStatus = SecretStore::itemNotFound;
    EXPECT_EQ(store.load(), std::nullopt);

    secrets->replaceStatus = -34;
    EXPECT_EQ(failureOf([&] { store.save(Bytes(32, 1)); }), OrvantaError::keychain(-34));
}

TEST(KeychainIdentityStore, OwnerAndDeleteFailuresAreLoggedOnly) {
    auto secrets = std::make_shared<ScriptedSecrets>();
    KeychainIdentityStore store(secrets, "host");
    Log::Capture log;

    // An absent item is an ordinary state for reading the owner and for deleting, so neither
    // leaves a log line.
    secrets->copyStatus = SecretStore::itemNotFound;
    secrets->removeStatus = SecretStore::itemNotFound;
    EXPECT_EQ(store.savedMac(), std::nullopt);
    store.deleteItem();
    EXPECT_TRUE(log.lines().empty());

    // Three different numbers show which call wrote which line. -25300 is itemNotFound: silent
    // when reading or deleting, it is logged when recording an owner, because the key that should
    // carry it is gone.
    secrets->copyStatus = -36;
    secrets->updateStatus = -25300;
    secrets->removeStatus = -25244;
    EXPECT_EQ(store.savedMac(), std::nullopt);
    store.recordMac("m");
    store.deleteItem();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Reading the host identity key's Mac failed: OSStatus -36",
                               "Recording the host identity key's Mac failed: OSStatus -25300",
                               "Deleting the host identity key failed: OSStatus -25244",
                           }));
}

TEST(KeychainIdentityStore, OwnerMustBeUtf8) {
    auto secrets = std::make_shared<ScriptedSecrets>();
    KeychainIdentityStore store(secrets, "host");
    // 0xC3 0xA9 is the two-byte UTF-8 form of é, so the three bytes read as two characters.
    secrets->item.generic = Bytes{'m', 0xC3, 0xA9};
    EXPECT_EQ(store.savedMac(), "m\u00e9");
    // In turn: a two-byte sequence cut after its first byte, an encoded surrogate (U+D800), and a
    // byte that UTF-8 never uses. Each gives no owner rather than damaged text.
    for (const Bytes& bad : {Bytes{'m', 0xC3}, Bytes{0xED, 0xA0, 0x80}, Bytes{0xFF}}) {
        secrets->item.generic = bad;
        EXPECT_EQ(store.savedMac(), std::nullopt);
    }
    secrets->item.generic.reset();
    EXPECT_EQ(store.savedMac(), std::nullopt);
}

} // namespace
} // namespace orvanta
