/*
 * Checks how AutoLogin::user finds the account a display manager logs in by itself, or nothing.
 * The fixture builds a small system tree in a temporary folder and passes it as the root, so the
 * machine's own configuration stays out of it. The display manager's unit decides which
 * configuration counts, and tests rewrite files between calls, so a result must not be remembered
 * from one call to the next.
 */
#include "platform/linux/AutoLogin.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// A system's configuration in a folder of its own.
class AutoLoginTest : public ::testing::Test {
protected:
    // The process number keeps test runs side by side apart; clearing first drops what an aborted
    // run with the same number left.
    AutoLoginTest() {
        root = fs::temp_directory_path() / ("orvanta-autologin-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "etc/systemd/system");
    }
    ~AutoLoginTest() override { fs::remove_all(root); }

    // The link's target lies outside `root`, so the manager has to be known from the link's own
    // text. Creating a link that exists throws, so call this once per test.
    void manager(const std::string& unit) {
        fs::create_symlink("/lib/systemd/system/" + unit,
                           root / "etc/systemd/system/display-manager.service");
    }
    void write(const std::string& file, const std::string& text) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    }

    fs::path root;
};

TEST_F(AutoLoginTest, NoDisplayManagerNoUser) {
    EXPECT_FALSE(AutoLogin::user(root));
    manager("xdm.service");
    EXPECT_FALSE(AutoLogin::user(root));
}

TEST_F(AutoLoginTest, Gdm) {
    manager("gdm3.service");
    write("etc/gdm3/daemon.conf",
          "[daemon]\n# AutomaticLoginEnable = true\nAutomaticLogin = ada\n");
    // A name alone is not enough: the enabling line is commented out.
    EXPECT_FALSE(AutoLogin::user(root));
    write("etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable = True\nAutomaticLogin = ada\n"
                                  "[security]\nAutomaticLogin = eve\n");
    // `True` counts in any such spelling, and the name under [security] is ignored, so the answer
    // is ada and not eve.
    EXPECT_EQ(AutoLogin::user(root), "ada");
    write("etc/gdm3/daemon.conf", "[daemon]\nAutomaticLoginEnable=true\n");
    EXPECT_FALSE(AutoLogin::user(root));
}

TEST_F(AutoLoginTest, LightDmWithItsLaterFilesWinning) {
    manager("lightdm.service");
    write("usr/share/lightdm/lightdm.conf.d/50-ubuntu.conf", "[Seat:*]\nautologin-user=guest\n");
    EXPECT_EQ(AutoLogin::user(root), "guest");
    write("etc/lightdm/lightdm.conf", "[Seat:*]\nautologin-user=\n");
    // An empty value in the later file overrides guest; it is not skipped as if absent.
    EXPECT_FALSE(AutoLogin::user(root));
    write("etc/lightdm/lightdm.conf", "[SeatDefaults]\nautologin-user=ada\n");
    write("usr/share/lightdm/lightdm.conf.d/50-ubuntu.conf", "");
    EXPECT_EQ(AutoLogin::user(root), "ada");
}

TEST_F(AutoLoginTest, SddmFromAUnitOfItsOwn) {
    // Here the unit is a regular file, not a link, so the manager must be recognised from its
    // contents.
    write("etc/systemd/system/display-manager.service",
          "[Unit]\nDescription=Simple Desktop Display Manager\n[Service]\n"
          "ExecStart=/usr/bin/sddm --example\n");
    write("etc/sddm.conf.d/autologin.conf", "[Autologin]\nUser=ada\nSession=plasma\n");
    EXPECT_EQ(AutoLogin::user(root), "ada");
    // The main file wins over the conf.d folder, and its empty user turns the login off.
    write("etc/sddm.conf", "[Autologin]\nUser=\n");
    EXPECT_FALSE(AutoLogin::user(root));
}

} // namespace
} // namespace orvanta
