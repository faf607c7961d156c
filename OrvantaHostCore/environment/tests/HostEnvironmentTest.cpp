/*
 * Checks the process-wide live record and the default data folder by steering environment
 * variables. The variables and the application object have to be in place before the first call of
 * live(), because the record is built then and later attempts to change its folder or its scene
 * are refused. With no display server named, the record falls back to the simulated desktop, which
 * lets the screen and lock closures be called here.
 */
#include "OrvantaHostCore/environment/HostEnvironment.h"

#include "OrvantaHostCore/testing/FakeEnvironment.h"
#include "OrvantaKit/rendezvous/Rendezvous.h"
#include "OrvantaKit/support/Log.h"
#include "platform/linux/KeychainIdentityStore.h"
#include "platform/sim/SimScene.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace orvanta {
namespace {

TEST(HostEnvironment, LiveSettingsAndFileLocations) {
    // QCoreApplication keeps a reference to argc, so this variable must outlive it.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    test::FakeEnvironment scratch; // only for a folder of its own
    // Neither folder is made here; the checks further down look at which of them building the
    // record brings into being.
    const auto data = scratch.folder / "data";
    const auto config = scratch.folder / "config";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Capture has to begin before the record is built, or the line about the simulated desktop
    // would be missed.
    Log::Capture log;
    const HostEnvironment& live = HostEnvironment::live();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // The live record is made once; its data folder cannot move afterwards.
    EXPECT_FALSE(HostEnvironment::useDataFolder("/elsewhere"));

    EXPECT_EQ(live.dialBackTimeout, 15);
    EXPECT_EQ(live.sessionStaleAfter, 12);
    EXPECT_TRUE(live.advertises);
    EXPECT_EQ(live.lockShowsWithin, 3);
    EXPECT_EQ(live.displayGrace, 60);
    EXPECT_FALSE(live.secureEnclave);
    EXPECT_EQ(live.helloTimeout, 10);
    EXPECT_EQ(live.pairingLifetime, 120);
    EXPECT_EQ(live.roomKeepAlive.ping, 30);
    EXPECT_EQ(live.roomKeepAlive.silence, 75);
    EXPECT_EQ(live.handoverTimeout, 15);
    EXPECT_EQ(live.unlockPause, 0.6);
    EXPECT_EQ(live.focusChecks.first, 0.25);
    EXPECT_EQ(live.focusChecks.again, 0.35);
    EXPECT_EQ(live.returnCheck, 0.12);
    EXPECT_FALSE(live.isAppleSilicon);
    EXPECT_EQ(live.rendezvousURL, Rendezvous::baseURL());
    // The cast gives null if the store is of another type, and the ASSERT then ends the test
    // before the pointer is used.
    const auto* store = dynamic_cast<const KeychainIdentityStore*>(live.identityStore.get());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->account(), "host");
    EXPECT_EQ(store->service(), "com.velmora.orvanta.identity");
    EXPECT_FALSE(store->dataProtection());
    EXPECT_NE(live.clock, nullptr);
    EXPECT_NE(live.scheduler, nullptr);

    const auto folder = data / "Orvanta Host";
    EXPECT_EQ(live.dataFolder(), folder);
    EXPECT_EQ(live.historyFile, folder / "session-history.json");
    EXPECT_EQ(live.lockOwedFile, folder / "lock-owed");
    EXPECT_EQ(live.loginLockFile, folder / "login-locked");
    EXPECT_EQ(live.windowsOwedFile, folder / "windows-owed.json");
    EXPECT_EQ(live.hostStateFile, folder / "host-state");
    EXPECT_EQ(live.deviceListFile, folder / "devices.json");
    // Building the record creates nothing in the data folder; the settings' folder is private.
    EXPECT_FALSE(std::filesystem::exists(folder));
    struct stat status {};
    ASSERT_EQ(::stat((config / "Orvanta Host").c_str(), &status), 0);
    // The mask drops the file type bits from the mode, leaving the permissions: 0700 lets the
    // owner in and nobody else.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Without a display server the desktop is the simulated one.
    EXPECT_TRUE(log.contains("host: no display server — the desktop is simulated"));
    EXPECT_EQ(live.screens.mainDisplay(), 1u);
    EXPECT_EQ(live.screens.bounds(1), (Rect{{0, 0}, {1920, 1080}}));
    EXPECT_FALSE(live.lockScreen.isLocked());
    // The scene, like the data folder, can't be replaced once the record exists.
    EXPECT_FALSE(HostEnvironment::useSimScene(SimScene::standard(), "too late"));

    EXPECT_TRUE(std::isfinite(live.secondsSinceBoot()));
    EXPECT_GT(live.secondsSinceBoot(), 0);
    // Unbound closures answer "no" and "none".
    EXPECT_FALSE(live.loginSession);
    EXPECT_FALSE(live.hevcEncodes());

    // Nothing confirms the owner until a front end is configured; the refusal comes on the main
    // loop.
    std::optional<bool> confirmed;
    // The callback writes to a local by reference, so the answer must arrive before the test
    // returns; processEvents below sees to that.
    live.confirmOwner([&](bool ok) { confirmed = ok; });
    // This asks whether an answer has come at all, not whether it was "no": the optional must
    // still be empty.
    EXPECT_FALSE(confirmed);
    QCoreApplication::processEvents();
    // Comparing with false needs a value to be present, so an answer that never came would fail
    // here.
    EXPECT_EQ(confirmed, false);
    EXPECT_TRUE(log.contains("(LAError -5)"));
}

TEST(HostEnvironment, DefaultDataFolderFollowsTheDesktopConventions) {
    const char* home = std::getenv("HOME");
    // The text is copied because the pointer from getenv may no longer hold the old value after
    // setenv.
    const std::string savedHome = home != nullptr ? home : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    // A relative XDG_DATA_HOME doesn't count, so the folder is built from HOME with .local/share.
    EXPECT_EQ(HostEnvironment::defaultDataFolder(), "/home/someone/.local/share/Orvanta Host");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    // An absolute path is taken as it is, and HOME plays no part.
    EXPECT_EQ(HostEnvironment::defaultDataFolder(), "/data/Orvanta Host");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
} // namespace orvanta
