/*
 * Checks FileSecretStore on real files in temporary folders: permissions, whole replacement, and
 * what is left after a failure. The tests also put damaged, oversized, linked and foreign files
 * where an item belongs, and expect a status code for each instead of data. A write limit and a
 * captured log make failed writes repeatable and visible.
 */
#include "platform/linux/SecretStore.h"

#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvanta {
namespace {

using testing::modeOf;
using testing::TestFolder;

// The two queries share a service and differ in account alone, so they show that the account takes
// part in finding an item.
const SecretStore::Query identity{"com.velmora.orvanta.identity", "host"};
const SecretStore::Query other{"com.velmora.orvanta.identity", "device"};

TEST(FileSecretStore, ItemsLiveOwnerOnlyInAnOwnerOnlyFolder) {
    TestFolder data;
    FileSecretStore store(data / "Orvanta Host" / FileSecretStore::folderName);
    // Asking before the folder exists is no I/O error; the item is simply not found.
    EXPECT_EQ(store.copy(identity).status, SecretStore::itemNotFound);

    const SecretStore::Item item{Bytes(32, 7), bytesOf("machine")};
    ASSERT_EQ(store.replace(identity, item), SecretStore::success);
    // The parent folder didn't exist either, and it too must be made for the owner alone.
    EXPECT_EQ(modeOf(data / "Orvanta Host"), 0700u);
    EXPECT_EQ(modeOf(data / "Orvanta Host" / "secrets"), 0700u);
    EXPECT_EQ(modeOf(store.itemFile(identity)), 0600u);

    const auto found = store.copy(identity);
    EXPECT_EQ(found.status, SecretStore::success);
    EXPECT_EQ(found.item, item);
    EXPECT_EQ(store.copy(other).status, SecretStore::itemNotFound);
    EXPECT_NE(store.itemFile(identity), store.itemFile(other));
}

TEST(FileSecretStore, ReplaceUpdateAndRemove) {
    TestFolder data;
    FileSecretStore store(data.path());
    EXPECT_EQ(store.updateGeneric(identity, viewOf("m")), SecretStore::itemNotFound);
    EXPECT_EQ(store.remove(identity), SecretStore::itemNotFound);

    ASSERT_EQ(store.replace(identity, {Bytes(32, 1), bytesOf("old owner")}), 0);
    // The new item has no generic attribute, so "old owner" must vanish with the old data:
    // replacing doesn't merge.
    ASSERT_EQ(store.replace(identity, {Bytes(32, 2), std::nullopt}), 0);
    EXPECT_EQ(store.copy(identity).item, (SecretStore::Item{Bytes(32, 2), std::nullopt}));

    // The reverse case: the attribute changes and the data, 32 bytes of 2, stays.
    ASSERT_EQ(store.updateGeneric(identity, viewOf("new owner")), 0);
    EXPECT_EQ(store.copy(identity).item, (SecretStore::Item{Bytes(32, 2), bytesOf("new owner")}));

    EXPECT_EQ(store.remove(identity), 0);
    EXPECT_EQ(store.copy(identity).status, SecretStore::itemNotFound);
}

TEST(FileSecretStore, FailedReplaceKeepsTheOldItem) {
    TestFolder data;
    FileSecretStore store(data.path());
    const SecretStore::Item old{Bytes(32, 1), bytesOf("owner")};
    ASSERT_EQ(store.replace(identity, old), 0);
    Log::Capture log;
    {
        // 32 bytes of data can't fit in a 16-byte file, so both writes below fail. `updateGeneric`
        // is included because it writes the item's file again, data and all. The limit ends with
        // the block.
        testing::FileSizeLimit full(16);
        EXPECT_EQ(store.replace(identity, {Bytes(32, 2), std::nullopt}), SecretStore::ioError);
        EXPECT_EQ(store.updateGeneric(identity, viewOf("other")), SecretStore::ioError);
    }
    // One line for each of the two failed writes.
    EXPECT_EQ(log.count("host: writing the secret item"), 2u);
    EXPECT_EQ(store.copy(identity).item, old);
    // Nothing is left beside the item.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(data.path()))
        ++files;
    // The item's own file alone: a partly written file must be removed when its write fails.
    EXPECT_EQ(files, 1u);
}

TEST(FileSecretStore, DamagedItemFilesAreDecodeErrors) {
    TestFolder data;
    FileSecretStore store(data.path());
    // In turn: no text, JSON that breaks off, an object without data, data that isn't base64, and
    // an array instead of an object.
    const char* contents[] = {"", "{", R"({"generic":"bQ=="})", R"({"data":"%%"})", "[]"};
    for (const char* text : contents) {
        std::ofstream(store.itemFile(identity), std::ios::trunc) << text;
        EXPECT_EQ(store.copy(identity).status, SecretStore::decodeError) << text;
        // An update has to read the item first to keep its data, so it reports the damage too and
        // can't cover it up.
        EXPECT_EQ(store.updateGeneric(identity, viewOf("m")), SecretStore::decodeError) << text;
    }
    std::ofstream(store.itemFile(identity), std::ios::trunc)
        << std::string(FileSecretStore::maximumItemBytes + 1, ' ');
    EXPECT_EQ(store.copy(identity).status, SecretStore::decodeError);
}

// An item another user put in the store's place, as a link or as a file of theirs, is not read.
TEST(FileSecretStore, ALinkOrAnotherUsersItemIsNotRead) {
    TestFolder data;
    FileSecretStore store(data / "secrets");
    ASSERT_EQ(store.replace(other, {Bytes(32, 9), std::nullopt}), SecretStore::success);
    // The link leads to a valid item of the same user, so being a link is the only reason to
    // refuse it.
    std::filesystem::create_symlink(store.itemFile(other), store.itemFile(identity));
    EXPECT_EQ(store.copy(identity).status, SecretStore::ioError);
    // Giving a file to another user takes root, so for others the test ends here, with the link
    // checked.
    if (::geteuid() != 0)
        return;
    ASSERT_EQ(::chown(store.itemFile(other).c_str(), 65534, 65534), 0);
    Log::Capture log;
    // This item was written by the store itself and its contents are unchanged; the new owner
    // alone makes it unreadable.
    EXPECT_EQ(store.copy(other).status, SecretStore::ioError);
    EXPECT_EQ(log.count("belongs to another user — not using it"), 1u);
}

} // namespace
} // namespace orvanta
