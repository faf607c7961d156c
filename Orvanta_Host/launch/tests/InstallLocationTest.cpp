/*
 * Checks the rule that tells an installed program from any other by its path and the user's home
 * folder, and the two decisions built on it: which other copies an installed one supersedes, and
 * when a copy gives way. The first and last tests use invented paths; the one between them builds
 * real folders and symbolic links, because links can only be followed on disk.
 */
#include "Orvanta_Host/launch/InstallLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

const std::string home = "/home/ada";

// The two paths with dots show both directions: /usr/../home/ada/orvanta-host becomes
// /home/ada/orvanta-host and is outside, while /home/ada/build/../.local/bin/orvanta-host ends up
// inside ~/.local.
TEST(InstallLocation, InstalledMeansInsideUsrOptOrTheUsersLocalFolder) {
    struct Case {
        std::string path;
        bool installed;
    };
    const Case cases[] = {
        {"/usr/bin/orvanta-host", true},
        {"/usr/local/bin/orvanta-host", true},
        {"/opt/Orvanta Host/bin/orvanta-host", true},
        {"/home/ada/.local/bin/orvanta-host", true},
        // A root itself is not inside it, nor is a name that merely begins like one.
        {"/usr", false},
        {"/usrx/bin/orvanta-host", false},
        {"/optional/orvanta-host", false},
        {"/home/ada/.localx/orvanta-host", false},
        // Another user's ~/.local is not this user's install.
        {"/home/bob/.local/bin/orvanta-host", false},
        {"/home/ada/src/build/Orvanta_Host/orvanta-host", false},
        {"/tmp/orvanta-host", false},
        // Paths are compared as the system resolves them.
        {"/usr/../home/ada/orvanta-host", false},
        {"/home/ada/build/../.local/bin/orvanta-host", true},
        {"/USR/bin/orvanta-host", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallLocation::isInstalled(c.path, home), c.installed) << c.path;
}

TEST(InstallLocation, FollowsSymbolicLinksOfThePathAndOfTheHome) {
    const fs::path folder =
        fs::temp_directory_path() / ("orvanta-install-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "home" / "projects");
    fs::create_directory_symlink("/usr/bin", folder / "into-usr");
    // ~/.local kept elsewhere and linked in.
    fs::create_directory_symlink(folder / "home" / "projects", folder / "home" / ".local");
    const std::string linkedHome = (folder / "home").string();

    // The text of the path lies in the temporary folder, but the link leads to /usr/bin, and that
    // is what counts.
    EXPECT_TRUE(InstallLocation::isInstalled((folder / "into-usr" / "orvanta-host").string(), ""));
    // Here the path is free of the link and the home's .local is the link, so the folder compared
    // against has to be resolved as well.
    EXPECT_TRUE(InstallLocation::isInstalled(
        (folder / "home" / "projects" / "bin" / "orvanta-host").string(), linkedHome));
    // The same path with another home is not installed, so the answer depends on whose home is
    // given.
    EXPECT_FALSE(InstallLocation::isInstalled(
        (folder / "home" / "projects" / "bin" / "orvanta-host").string(), "/home/ada"));
    fs::remove_all(folder);
}

TEST(InstallLocation, AnInstalledCopySupersedesTheOthersAndOnlyThey) {
    const std::string installed = "/usr/bin/orvanta-host";
    const std::string local = "/home/ada/.local/bin/orvanta-host";
    const std::string build = "/home/ada/src/build/orvanta-host";
    const std::string download = "/home/ada/Downloads/orvanta-host";

    // The copy in ~/.local is installed too, so it is left out, and the rest keep their order.
    EXPECT_EQ(InstallLocation::superseded(installed, {build, local, download}, home),
              (std::vector<std::string>{build, download}));
    EXPECT_TRUE(InstallLocation::superseded(build, {download, installed}, home).empty());
    EXPECT_TRUE(InstallLocation::superseded(installed, {local}, home).empty());

    // Giving way needs both an installed copy among the others and a copy that isn't installed
    // itself; the three cases below each lack one of these.
    EXPECT_TRUE(InstallLocation::shouldGiveWay(build, {download, installed}, home));
    EXPECT_FALSE(InstallLocation::shouldGiveWay(build, {download}, home));
    EXPECT_FALSE(InstallLocation::shouldGiveWay(build, {}, home));
    EXPECT_FALSE(InstallLocation::shouldGiveWay(local, {installed}, home));
}

} // namespace
} // namespace orvanta
