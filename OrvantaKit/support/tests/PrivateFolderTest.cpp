/*
 * Runs the private-folder checks against real files, folders, links and pipes, with user and group
 * records from a table so that results don't hang on the machine's accounts. The larger tests are
 * tables: each case prepares a fresh temporary folder, the check runs, and the text of the problem
 * found, or its absence, is compared with the case. Cases that need something owned by another
 * user run only as root. The umask is fixed while the tables run, because a stray group-write bit
 * would change the answers.
 */
#include "OrvantaKit/support/PrivateFolder.h"
#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::TestFolder;
using Accounts = PrivateFolder::Accounts;

// Someone else's uid, for the cases a root test run can set up.
constexpr uid_t nobody = 65534;

// Only root can give a file to another user, so this decides whether the ownership cases can be
// set up.
bool isRoot() {
    return ::geteuid() == 0;
}

// User and group records of the test's own making: the test's user is "me", whose primary group
// is the test's group, named "me" too unless a case says otherwise.
class TableAccounts final : public Accounts {
public:
    TableAccounts(std::vector<User> users, std::map<gid_t, Group> groups)
        : users_(std::move(users)), groups_(std::move(groups)) {}

    // The test's user in its private group, with `members` listed in it and `others` beside it.
    static TableAccounts mine(std::vector<std::string> members = {},
                              std::vector<User> others = {}) {
        // The test's user goes first because lookups return the first match: with "me2" on the
        // same uid, user(uid) must still give "me" and its primary group.
        others.insert(others.begin(), me());
        return TableAccounts(std::move(others), {{::getegid(), Group{"me", std::move(members)}}});
    }
    // The test's group with another member: writing it is not the test's user's alone.
    static TableAccounts shared() { return mine({"me", "ann"}, {{"ann", 4242, 4242}}); }
    // Effective ids, since those are what the files made by the test process carry.
    static User me() { return {"me", ::geteuid(), ::getegid()}; }

    std::optional<User> user(uid_t uid) const override {
        return first([uid](const User& user) { return user.uid == uid; });
    }
    // Leads from a group's member list, which holds names, back to uids: "me2" gives the owner's
    // uid, while "ghost" gives nothing.
    std::optional<User> userNamed(const std::string& name) const override {
        return first([&name](const User& user) { return user.name == name; });
    }
    // Nothing for a gid outside the table, which is how a case has a group the database doesn't
    // know.
    std::optional<Group> group(gid_t gid) const override {
        const auto found = groups_.find(gid);
        if (found == groups_.end())
            return std::nullopt;
        return found->second;
    }
    // Finds users by their primary group alone; members listed in the group's own record come from
    // group(). A user such as "bob" can therefore belong to a group whose member list is empty.
    std::vector<User> usersOfGroup(gid_t gid) const override {
        std::vector<User> found;
        std::copy_if(users_.begin(), users_.end(), std::back_inserter(found),
                     [gid](const User& user) { return user.group == gid; });
        return found;
    }

private:
    std::optional<User> first(const std::function<bool(const User&)>& matches) const {
        const auto found = std::find_if(users_.begin(), users_.end(), matches);
        if (found == users_.end())
            return std::nullopt;
        return *found;
    }

    std::vector<User> users_;
    std::map<gid_t, Group> groups_;
};

// The folders and files the cases make get group write only where a case gives it, whatever
// umask the test runs under.
class PlainUmask {
public:
    // With 022, new folders come out as 0755 at most. The umask belongs to the whole process, so
    // the destructor puts the old one back for the tests that follow.
    PlainUmask() : saved_(::umask(022)) {}
    ~PlainUmask() { ::umask(saved_); }
    // A copy would restore the umask a second time, perhaps in the middle of another test.
    PlainUmask(const PlainUmask&) = delete;
    PlainUmask& operator=(const PlainUmask&) = delete;

private:
    mode_t saved_;
};

// Each refused case departs from the private group in one respect, so a failure points at the rule
// that broke. The group asked about and the owner stay the same throughout; only the records
// change.
TEST(PrivateFolder, AGroupIsPrivateOnlyWhenItIsItsOwnersAlone) {
    const uid_t me = ::geteuid();
    const gid_t mine = ::getegid();
    const struct {
        const char* name;
        TableAccounts accounts;
        bool isPrivate;
    } cases[] = {
        {"the owner's group, by the owner's name, no members", TableAccounts::mine(), true},
        {"listing the owner alone", TableAccounts::mine({"me"}), true},
        {"listing the owner by another name of the same uid",
         TableAccounts::mine({"me2"}, {{"me2", me, 100}}), true},
        {"listing another user", TableAccounts::shared(), false},
        {"listing a name no user has", TableAccounts::mine({"ghost"}), false},
        {"another user's primary group too", TableAccounts::mine({}, {{"bob", 4243, mine}}), false},
        {"a shared group by another name",
         TableAccounts({TableAccounts::me()}, {{mine, {"staff", {}}}}), false},
        {"not the owner's primary group",
         TableAccounts({{"me", me, mine + 1}}, {{mine, {"me", {}}}}), false},
        {"a group the database doesn't know", TableAccounts({TableAccounts::me()}, {}), false},
        {"an owner the database doesn't know", TableAccounts({}, {{mine, {"me", {}}}}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrivateFolder::isPrivateGroup(mine, me, c.accounts), c.isPrivate) << c.name;
}

TEST(PrivateFolder, SecuresOnlyAFolderOfOursThatNoOneElseWritesNorReachesThrough) {
    const PlainUmask umask;
    // Sets the bits after creation, because a mode given to mkdir loses the umask's bits: 0770
    // under 022 would become 0750, and the group-write case would test nothing.
    const auto mode = [](mode_t bits) {
        return [bits](const fs::path& f) {
            fs::create_directories(f);
            fs::permissions(f, fs::perms(bits));
        };
    };
    // Makes only the parent and leaves the folder itself missing, so a problem can come only from
    // the parent, and in the accepted cases the folder still has to be made.
    const auto parentMode = [](mode_t bits) {
        return [bits](const fs::path& f) {
            fs::create_directories(f.parent_path());
            fs::permissions(f.parent_path(), fs::perms(bits));
        };
    };
    // The folder is a link to {elsewhere}/real, prepared by `target`.
    const auto linkedTo = [](std::function<void(const fs::path& real)> target) {
        // The target is prepared before the link, and only its parent is sure to exist: a `target`
        // that does nothing leaves a dangling link. With the folder at {root}/data/Orvanta Host,
        // the target is {root}/elsewhere/real, outside {data}, so the two places can be told apart
        // in the message.
        return [target](const fs::path& f) {
            const auto real = f.parent_path().parent_path() / "elsewhere" / "real";
            fs::create_directories(real.parent_path());
            target(real);
            fs::create_directories(f.parent_path());
            fs::create_symlink(real, f);
        };
    };
    // lchown changes a link itself and not what it points to, which lets a case give away the link
    // while its target stays ours.
    const auto othersOwn = [](const fs::path& path) {
        ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0);
    };
    const struct {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path&)> make;
        // Nothing here means that the folder must be accepted.
        std::optional<std::string> problem;
        std::string change; // checked when not empty
        // Cases that leave this out run with the test's user alone in its group, so group write
        // harms nobody; shared() turns the same mode bits into a problem.
        TableAccounts accounts = TableAccounts::mine();
    } cases[] = {
        {"missing, with a missing parent", false, [](const fs::path&) {}, std::nullopt, ""},
        {"ours and readable by others", false, mode(0755), std::nullopt, ""},
        {"writable by our private group", false, mode(0770), std::nullopt, ""},
        {"writable by a group with another member", false, mode(0770),
         "can be changed by other users (mode 0770)",
         "Make {data}/Orvanta Host writable by you alone: chmod go-w '{data}/Orvanta Host'",
         TableAccounts::shared()},
        {"writable by all, sticky", false, mode(01777), "can be changed by other users (mode 1777)",
         ""},
        {"a file", false,
         [](const fs::path& f) {
             // Only the parent is made as a folder; a regular file then takes the folder's own
             // place.
             fs::create_directories(f.parent_path());
             writeFileAtomically(f, viewOf("x"), 0600);
         },
         "is not a folder", ""},
        {"another user's", true,
         [&](const fs::path& f) {
             // Mode 0700 rules out the complaint about others writing, which leaves the owner as
             // the one thing wrong.
             mode(0700)(f);
             othersOwn(f);
         },
         "belongs to another user (uid 65534)", ""},
        {"in a folder all may write, not sticky", false, parentMode(0777),
         "lies in {data}, which other users can change (mode 0777)", ""},
        {"in a folder all may write, sticky", false, parentMode(01777), std::nullopt, ""},
        {"in a folder our private group may write", false, parentMode(0775), std::nullopt, ""},
        {"in a folder a group with another member may write", false, parentMode(0775),
         "lies in {data}, which other users can change (mode 0775)",
         "Make {data} writable by you alone: chmod go-w '{data}'", TableAccounts::shared()},
        {"in another user's folder", true,
         [&](const fs::path& f) {
             // The folder itself is ours with mode 0700; just the parent is given away, so the
             // message has to name {data}.
             mode(0700)(f);
             othersOwn(f.parent_path());
         },
         "lies in {data}, which belongs to another user (uid 65534)", ""},
        {"our link to a folder of ours", false, linkedTo(mode(0755)), std::nullopt, ""},
        {"our link to a folder not made yet", false, linkedTo([](const fs::path&) {}), std::nullopt,
         ""},
        {"our link to a folder others may write", false, linkedTo(mode(0777)),
         "is a symbolic link whose target can be changed by other users (mode 0777)", ""},
        {"our link into a folder all may write", false, linkedTo([](const fs::path& real) {
             // The target isn't made, only its parent is opened to all. The link is ours, so the
             // problem lies where the link leads and not where it stands.
             fs::permissions(real.parent_path(), fs::perms(0777));
         }),
         "lies in {root}/elsewhere, which other users can change (mode 0777)", ""},
        {"our link to another user's folder", true, linkedTo([&](const fs::path& real) {
             mode(0700)(real);
             othersOwn(real);
         }),
         "is a symbolic link whose target belongs to another user (uid 65534)", ""},
        {"another user's link to a folder of ours", true,
         [&](const fs::path& f) {
             // Gives away the link only; the folder behind it stays ours with mode 0700 and would
             // pass if reached directly.
             linkedTo(mode(0700))(f);
             othersOwn(f);
         },
         "is a symbolic link owned by another user (uid 65534)",
         "Remove the symbolic link {data}/Orvanta Host, which another user made."},
        {"below another user's link", true,
         [&](const fs::path& f) {
             // Here {root}/data is itself the link, and the folder below it is not made. The
             // expected text spells out {root}/data because {data} would be resolved to real-data,
             // which is not the name of the link.
             fs::create_directories(f.parent_path().parent_path() / "real-data");
             fs::create_symlink(f.parent_path().parent_path() / "real-data", f.parent_path());
             othersOwn(f.parent_path());
         },
         "goes through {root}/data, a symbolic link owned by another user (uid 65534)", ""},
        {"a loop of links", false,
         [](const fs::path& f) {
             // The folder points to "loop" and "loop" points back to the folder, so resolving the
             // path never ends at a real place.
             fs::create_directories(f.parent_path());
             fs::create_symlink(f.parent_path() / "loop", f);
             fs::create_symlink(f, f.parent_path() / "loop");
         },
         "can't be placed (too many symbolic links)", ""},
    };
    for (const auto& c : cases) {
        // Without root these cases are passed over silently, so an ordinary run covers fewer rows
        // than a root run.
        if (c.needsRoot && !isRoot())
            continue;
        // A new root for each case, since the cases leave behind links, modes and owners that
        // would upset the next one.
        TestFolder root;
        const auto folder = root / "data" / "Orvanta Host";
        c.make(folder);
        // The folders as the check names them: links resolved.
        const auto named = [&root](std::string text) {
            // Resolves a path only when its mark occurs in the text, so {data} must exist by then.
            // For example, "lies in {data}" becomes "lies in " and the real path of the data
            // folder, even if the temporary folder is reached through a link.
            for (const auto& [mark, path] :
                 {std::pair<std::string, fs::path>{"{data}", root / "data"},
                  {"{root}", root.path()}})
                for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
                    text.replace(at, mark.size(), fs::canonical(path).string());
            return text;
        };
        const auto problem = PrivateFolder::secure(folder, c.accounts);
        // Comparing optionals catches both ways to go wrong: a problem where none was expected,
        // and none where one was.
        EXPECT_EQ(problem ? std::optional(problem->text) : std::nullopt,
                  c.problem ? std::optional(named(*c.problem)) : std::nullopt)
            << c.name;
        if (problem && !c.change.empty()) {
            EXPECT_EQ(problem->change, named(c.change)) << c.name;
        }
        // An accepted folder must exist afterwards with mode 0700 whatever it started from:
        // missing, 0755 or 0770. is_directory follows links, so a link to a folder not made yet
        // counts only once its target has been made.
        if (!c.problem) {
            EXPECT_TRUE(fs::is_directory(folder)) << c.name;
            EXPECT_EQ(modeOf(folder), 0700u) << c.name;
        }
    }
}

TEST(PrivateFolder, EntriesAreFilesOfOursOrOurLinksToFilesNoOneElseControls) {
    const PlainUmask umask;
    using Links = PrivateFolder::Links;
    // The mode is set again after writing so that it is exact. Where linkTo is given this lambda
    // directly, it calls it with the path alone, and the mode is the default 0600.
    const auto file = [](const fs::path& at, mode_t mode = 0600) {
        fs::create_directories(at.parent_path());
        writeFileAtomically(at, viewOf("values"), mode);
        fs::permissions(at, fs::perms(mode));
    };
    // The entry "x" is a link to {root}/elsewhere/target, prepared by `target`.
    const auto linkTo = [](std::function<void(const fs::path& target)> target) {
        // The target lies beside the checked folder and not in it, so the link is the folder's
        // only entry and the target is reached through it alone.
        return [target](const fs::path& folder) {
            const auto at = folder.parent_path() / "elsewhere" / "target";
            fs::create_directories(at.parent_path());
            target(at);
            fs::create_symlink(at, folder / "x");
        };
    };
    // The entry "x" is a link to {root}/<folder>/later/target, where only the folder is made,
    // with `mode`.
    const auto linkInto = [](const std::string& name, mode_t mode) {
        // "later" is never made, so the deepest folder that exists on the way to the target is
        // {root}/<name>. That is the one whose mode decides the case: 0755 passes and 01777 is
        // refused, though the sticky bit is set.
        return [name, mode](const fs::path& folder) {
            const auto at = folder.parent_path() / name;
            fs::create_directories(at);
            fs::permissions(at, fs::perms(mode));
            fs::create_symlink(at / "later" / "target", folder / "x");
        };
    };
    const auto othersOwn = [](const fs::path& path) {
        ASSERT_EQ(::lchown(path.c_str(), nobody, nobody), 0);
    };
    const struct {
        const char* name;
        bool needsRoot;
        // Says whether the case lets the folder hold links of ours; the same link to a good file
        // is refused under one value and accepted under the other.
        Links links;
        std::function<void(const fs::path& folder)> make;
        std::optional<std::string> problem;
        TableAccounts accounts = TableAccounts::mine();
    } cases[] = {
        {"a file of ours", false, Links::refused, [&](const fs::path& f) { file(f / "a.item"); },
         std::nullopt},
        {"a FIFO", false, Links::ownFollowed,
         [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "c.item").c_str(), 0600), 0); },
         "holds c.item, not a regular file"},
        {"any link, where none may be", false, Links::refused, linkTo(file),
         "holds x, a symbolic link"},
        {"our link to a file of ours", false, Links::ownFollowed, linkTo(file), std::nullopt},
        {"our link to a file not made yet", false, Links::ownFollowed,
         linkTo([](const fs::path&) {}), std::nullopt},
        {"our link into folders not made yet in a folder of ours", false, Links::ownFollowed,
         linkInto("mine", 0755), std::nullopt},
        // Another user may make the folders there first, and the file in them.
        {"our link into folders not made yet in a sticky folder all may write", false,
         Links::ownFollowed, linkInto("sticky", 01777),
         "holds x, a symbolic link to a file not made yet in {root}/sticky, which other users "
         "can change (mode 1777)"},
        {"our link to a file our private group may write", false, Links::ownFollowed,
         linkTo([&](const fs::path& at) { file(at, 0660); }), std::nullopt},
        {"our link to a file a group with another member may write", false, Links::ownFollowed,
         linkTo([&](const fs::path& at) { file(at, 0660); }),
         "holds x, a symbolic link whose target can be changed by other users (mode 0660)",
         TableAccounts::shared()},
        {"our link to a FIFO", false, Links::ownFollowed,
         linkTo([](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }),
         "holds x, a symbolic link whose target is not a regular file"},
        {"our link into a folder all may write", false, Links::ownFollowed,
         linkTo([&](const fs::path& at) {
             // The file itself is ours with mode 0600; only the folder around it is open, and
             // whoever can write there could replace the file.
             file(at);
             fs::permissions(at.parent_path(), fs::perms(0777));
         }),
         "holds x, a symbolic link whose target lies in {root}/elsewhere, which other users can "
         "change (mode 0777)"},
        {"a file of another user's", true, Links::ownFollowed,
         [&](const fs::path& f) {
             // The folder stays ours, so the entry's owner is the only thing wrong.
             file(f / "a.item");
             othersOwn(f / "a.item");
         },
         "holds a.item, owned by another user (uid 65534)"},
        {"another user's link to a file of ours", true, Links::ownFollowed,
         [&](const fs::path& f) {
             // The target keeps its owner and mode; only the link "x" changes hands.
             linkTo(file)(f);
             othersOwn(f / "x");
         },
         "holds x, a symbolic link owned by another user (uid 65534)"},
        {"our link to another user's file", true, Links::ownFollowed,
         linkTo([&](const fs::path& at) {
             // The reverse of the case before: the link is ours and the file it leads to is not.
             file(at);
             othersOwn(at);
         }),
         "holds x, a symbolic link whose target belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !isRoot())
            continue;
        TestFolder root;
        const auto folder = root / "Orvanta Host";
        fs::create_directories(folder);
        // The folder itself is in good order, so a problem can come only from what it holds.
        fs::permissions(folder, fs::perms(0700));
        c.make(folder);
        auto expected = c.problem;
        // Replaces the first mark only, since no expected text here has more than one; 6 is the
        // length of "{root}". The path is resolved because the messages name folders with their
        // links followed.
        if (const auto at = expected ? expected->find("{root}") : std::string::npos;
            at != std::string::npos)
            expected->replace(at, 6, fs::canonical(root.path()).string());
        const auto problem = PrivateFolder::checkEntries(folder, c.links, c.accounts);
        EXPECT_EQ(problem ? std::optional(problem->text) : std::nullopt, expected) << c.name;
    }
}

TEST(PrivateFolder, ReadsOnlyARegularFileOfOursWithoutFollowingLinks) {
    TestFolder folder;
    const auto file = folder / "devices.json";
    writeFileAtomically(file, viewOf("{}"), 0600);
    // The plain case comes first, so the refusals below can't be explained by a file that is
    // unreadable anyway.
    EXPECT_EQ(PrivateFolder::readOwnFile(file), bytesOf("{}"));

    // Turns a refusal into its error number. A read that succeeds gives 0, which equals none of
    // the codes expected below, so a missing refusal fails the test.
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
    // The link leads to the very file that was read above, so the refusal is for the link alone.
    EXPECT_EQ(refusal(folder / "link.json"), ELOOP);
    // A pipe would hold the reader forever.
    EXPECT_EQ(refusal(folder / "pipe"), EINVAL);
    // The file holds two bytes, one more than the limit given here.
    EXPECT_EQ(refusal(file, 1), EFBIG);
    if (!isRoot())
        return;
    // Comes last because the file is no longer ours afterwards. Root could still open it, so the
    // refusal has to come from comparing the owner.
    ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    EXPECT_EQ(refusal(file), EPERM);
}

} // namespace
} // namespace orvanta
