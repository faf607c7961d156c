/*
 * Tests what the probe finds out about the computer: disk encryption from a program's JSON output,
 * automatic login from files under a given root, and the Spaces of displays and windows from a
 * simulated desktop. Small shell scripts take the place of the real program, so good, bad, slow
 * and oversized answers can be produced at will. Failures of such a run come back as "off" with a
 * line in the log, while output that can't be parsed is "off" without one.
 */
#include "OrvantaHostCore/environment/PermissionProbe.h"

#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaKit/support/Log.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// Programs that stand in for lsblk, in a folder of their own.
class FileVaultTest : public ::testing::Test {
protected:
    // The folder must exist before the first script is written into it.
    FileVaultTest() { fs::create_directories(scratch.folder); }

    // Writes a runnable script and returns its path. The stream is a temporary, closed at the end
    // of its statement; Linux refuses to run a file that is still open for writing.
    std::string stub(const std::string& name, const std::string& script) {
        const auto file = scratch.folder / name;
        std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(file, fs::perms::owner_all);
        return file.string();
    }

    test::FakeEnvironment scratch; // only for a folder of its own
    Log::Capture log;
};

TEST_F(FileVaultTest, OnWhenTheRootSitsOnAnEncryptedVolume) {
    const auto crypt =
        stub("crypt", R"(printf '{"blockdevices":[{"type":"lvm","mountpoints":["/"],)"
                      R"("children":[{"type":"crypt","mountpoints":[null]}]}]}\n')");
    // The listing is inverted, so what a volume rests on appears as its children: the root is on
    // an "lvm" entry and the encryption is found one level below.
    EXPECT_TRUE(PermissionProbe::fileVaultIsOn(crypt));
    const auto plain =
        stub("plain", R"(echo '{"blockdevices":[{"type":"part","mountpoints":["/"]}]}')");
    EXPECT_FALSE(PermissionProbe::fileVaultIsOn(plain));
    EXPECT_FALSE(PermissionProbe::fileVaultIsOn(stub("garbage", "echo 'lsblk: unknown column'")));
    // The arguments are lsblk's.
    const auto arguments =
        stub("arguments", R"(test "$*" = "--json --inverse --output TYPE,MOUNTPOINTS" &&)"
                          R"( echo '{"blockdevices":[{"type":"crypt","mountpoint":"/"}]}')");
    // The script prints its JSON only if the arguments match exactly, so a changed argument turns
    // the answer to false. Its JSON also uses the single "mountpoint" instead of the list.
    EXPECT_TRUE(PermissionProbe::fileVaultIsOn(arguments));
    // None of the four runs failed, not even the one with unreadable output, so nothing was
    // logged.
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST_F(FileVaultTest, ARunThatFailsHangsOrFloodsCountsAsOffWithALine) {
    const auto missing = (scratch.folder / "missing").string();
    EXPECT_FALSE(PermissionProbe::fileVaultIsOn(missing));
    EXPECT_TRUE(log.contains("host: running " + missing +
                             " failed: No such file or directory — assuming FileVault is off"));

    // With exec, sleep takes the shell's place and is itself the process being waited for, not a
    // child of it.
    const auto hangs = stub("hangs", "exec sleep 60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PermissionProbe::fileVaultIsOn(hangs));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The limit is 2 s of real time; the bounds leave room for a slow machine but would catch
    // waiting out the whole minute.
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 4);
    EXPECT_TRUE(log.contains("host: running " + hangs +
                             " failed: no answer within 2 s — assuming FileVault is off"));

    // 10 MB of output.
    const auto floods = stub("floods", "head -c 10000000 /dev/zero");
    // The 10,000,000 bytes pass the limit of 1,048,576, so the run is given up for its size.
    EXPECT_FALSE(PermissionProbe::fileVaultIsOn(floods));
    EXPECT_TRUE(log.contains("host: running " + floods +
                             " failed: more than 1048576 bytes of output — assuming FileVault is "
                             "off"));
}

TEST(PermissionProbe, NothingIsMissingAndRestartReadinessFollowsAutomaticLogin) {
    EXPECT_TRUE(PermissionProbe::missingPermissions().empty());
    test::FakeEnvironment scratch; // only for a folder of its own
    const auto root = scratch.folder;
    fs::create_directories(root / "etc/systemd/system");
    fs::create_directories(root / "etc/sddm.conf.d");
    // A symbolic link may point to a file that doesn't exist, so the display manager needn't be
    // installed here.
    fs::create_symlink("/lib/systemd/system/sddm.service",
                       root / "etc/systemd/system/display-manager.service");
    // No automatic login is set up yet, and the first argument, encryption, decides which reason
    // is given.
    EXPECT_EQ(PermissionProbe::restartReadiness(true, root),
              RestartReadiness::fileVaultBlocksAutoLogin);
    EXPECT_EQ(PermissionProbe::restartReadiness(false, root), RestartReadiness::autoLoginOff);
    std::ofstream(root / "etc/sddm.conf.d/a.conf") << "[Autologin]\nUser=ada\n";
    EXPECT_EQ(PermissionProbe::autoLoginUser(root), "ada");
    // With a user to log in, even an encrypted disk counts as ready.
    EXPECT_EQ(PermissionProbe::restartReadiness(true, root), RestartReadiness::ready);
}

TEST(PermissionProbe, SpacesOfADisplayAndAWindowsDistance) {
    SimScene scene = SimScene::standard();
    scene.displays[0].spaces = {10, 11, 12, 13};
    scene.displays[0].currentSpace = 11;
    scene.apps.push_back(SimApp{.pid = 5});
    // Distances are steps in the display's list 10, 11, 12, 13, counted from 11: Space 13 is 2 to
    // the right and 10 is 1 to the left. A window on both 13 and 12 takes the nearer, 1. A Space
    // outside the list, or none, has no distance.
    const std::pair<std::vector<std::uint64_t>, std::optional<std::int64_t>> windows[] = {
        {{11}, 0}, {{13}, 2}, {{10}, -1}, {{13, 12}, 1}, {{99}, std::nullopt}, {{}, std::nullopt},
    };
    WindowNumber number = 1;
    for (const auto& [spaces, distance] : windows)
        scene.windows.push_back(
            SimWindow{.number = number++, .pid = 5, .bounds = {{0, 0}, {1, 1}}, .spaces = spaces});
    const auto sim = SimDesktop::make(scene);
    const PermissionProbe::SpaceQueries queries(sim);
    EXPECT_EQ(queries.currentSpace(1), 11u);
    EXPECT_FALSE(queries.currentSpace(2));
    // Numbering starts over so that each window meets the distance of its own row.
    number = 1;
    for (const auto& [spaces, distance] : windows)
        EXPECT_EQ(queries.spaceDistance(number++, 1), distance) << number - 1;
    EXPECT_FALSE(queries.spaceDistance(99, 1));

    // The current Space missing from the display's list.
    auto odd = sim->displays().front();
    odd.currentSpace = 42;
    sim->putDisplay(odd);
    // Window 1 is still on Space 11, but with 42 outside the list there is no place to count from.
    EXPECT_FALSE(queries.spaceDistance(1, 1));
}

TEST(PermissionProbe, ADesktopThatDoesNotTellItsSpacesIsSaidOnce) {
    Log::Capture log;
    const auto sim = SimDesktop::make();
    sim->setSpacesReadable(false);
    const PermissionProbe::SpaceQueries queries(sim);
    EXPECT_FALSE(queries.currentSpace(1));
    EXPECT_FALSE(queries.spaceDistance(1, 1));
    // Both queries went unanswered, yet the line appears once.
    EXPECT_EQ(log.count("host: macOS doesn't say its Spaces' order — Space keys go left, each "
                        "press checked"),
              1u);
}

} // namespace
} // namespace orvanta
