#include "OrvantaKit/support/PrivateFolder.h"
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::TestFolder;

// Someone else's uid, for the cases a root test run can set up.
constexpr uid_t nobody = 65534;

bool isRoot() {
    return ::geteuid() == 0;
}

TEST(PrivateFolder, SecuresOnlyARealFolderOfOursThatNoOneElseWrites) {
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path&)> make;
        std::optional<std::string> problem;
        mode_t modeAfter; // checked when there is no problem
    } cases[] = {
        {"missing, with a missing parent", false, [](const fs::path&) {}, std::nullopt, 0700},
        {"ours and readable by others", false,
         [](const fs::path& f) {
             fs::create_directories(f);
             fs::permissions(f, fs::perms(0755));
         },
         std::nullopt, 0700},
        {"group-writable", false,
         [](const fs::path& f) {
             fs::create_directories(f);
             fs::permissions(f, fs::perms(0770));
         },
         "can be changed by other users (mode 0770)", 0},
        {"writable by all, sticky", false,
         [](const fs::path& f) {
             fs::create_directories(f);
             fs::permissions(f, fs::perms(01777));
         },
         "can be changed by other users (mode 1777)", 0},
        {"a link to a folder of ours", false,
         [](const fs::path& f) {
             fs::create_directories(f.parent_path() / "real");
             fs::create_symlink(f.parent_path() / "real", f);
         },
         "is a symbolic link", 0},
        {"a file", false,
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             writeFileAtomically(f, viewOf("x"), 0600);
         },
         "is not a folder", 0},
        {"another user's", true,
         [](const fs::path& f) {
             fs::create_directories(f);
             fs::permissions(f, fs::perms(0700));
             ASSERT_EQ(::chown(f.c_str(), nobody, nobody), 0);
         },
         "belongs to another user (uid 65534)", 0},
        {"in a folder all may write, not sticky", false,
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::permissions(f.parent_path(), fs::perms(0777));
         },
         "lies in {data}, which other users can change (mode 0777)", 0},
        {"in a folder all may write, sticky", false,
         [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::permissions(f.parent_path(), fs::perms(01777));
         },
         std::nullopt, 0700},
        {"in another user's folder", true,
         [](const fs::path& f) {
             fs::create_directories(f);
             fs::permissions(f, fs::perms(0700));
             ASSERT_EQ(::chown(f.parent_path().c_str(), nobody, nobody), 0);
         },
         "lies in {data}, which belongs to another user (uid 65534)", 0},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !isRoot())
            continue;
        TestFolder root;
        const auto folder = root / "data" / "Orvanta Host";
        c.make(folder);
        auto problem = c.problem;
        // The folder above, as the check names it: links resolved.
        if (const auto at = problem ? problem->find("{data}") : std::string::npos;
            at != std::string::npos)
            problem->replace(at, 6, fs::canonical(root / "data").string());
        EXPECT_EQ(PrivateFolder::secure(folder), problem) << c.name;
        if (!c.problem) {
            EXPECT_EQ(modeOf(folder), c.modeAfter) << c.name;
        }
    }
}

TEST(PrivateFolder, EntriesMustBeRegularFilesOfOurs) {
    TestFolder folder;
    writeFileAtomically(folder / "a.item", viewOf("key"), 0600);
    EXPECT_EQ(PrivateFolder::checkEntries(folder.path()), std::nullopt);

    fs::create_symlink(folder / "a.item", folder / "b.item");
    EXPECT_EQ(PrivateFolder::checkEntries(folder.path()), "holds b.item, a symbolic link");
    fs::remove(folder / "b.item");

    ASSERT_EQ(::mkfifo((folder / "c.item").c_str(), 0600), 0);
    EXPECT_EQ(PrivateFolder::checkEntries(folder.path()), "holds c.item, not a regular file");
    fs::remove(folder / "c.item");

    if (!isRoot())
        return;
    ASSERT_EQ(::chown((folder / "a.item").c_str(), nobody, nobody), 0);
    EXPECT_EQ(PrivateFolder::checkEntries(folder.path()),
              "holds a.item, owned by another user (uid 65534)");
}

TEST(PrivateFolder, ReadsOnlyARegularFileOfOursWithoutFollowingLinks) {
    TestFolder folder;
    const auto file = folder / "devices.json";
    writeFileAtomically(file, viewOf("{}"), 0600);
    EXPECT_EQ(PrivateFolder::readOwnFile(file), bytesOf("{}"));

    const auto refusal = [](const fs::path& path, std::size_t limit = 1024) {
        try {
            PrivateFolder::readOwnFile(path, limit);
        } catch (const std::system_error& error) {
            return error.code().value();
        }
        return 0;
    };
    fs::create_symlink(file, folder / "link.json");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(refusal(folder / "missing"), ENOENT);
    EXPECT_EQ(refusal(folder / "link.json"), ELOOP);
    // A pipe would hold the reader forever.
    EXPECT_EQ(refusal(folder / "pipe"), EINVAL);
    EXPECT_EQ(refusal(file, 1), EFBIG);
    if (!isRoot())
        return;
    ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    EXPECT_EQ(refusal(file), EPERM);
}

} // namespace
} // namespace orvanta
