/*
 * Checks that known screen lockers are recognised by exact process name, within the kernel's
 * length limit, and separately by window class.
 */
#include "platform/x11/X11ScreenLockers.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(X11ScreenLockers, KnowsLockersByTheirProcessAsTheKernelNamesItOrByTheirClass) {
    using namespace x11ScreenLockers;
    // The kernel keeps fifteen characters of a name.
    for (const auto* name : {"i3lock", "slock", "xsecurelock", "xscreensaver", "xscreensaver-gf",
                             "xscreensaver-au", "xfce4-screensav", "kscreenlocker_g"})
        EXPECT_TRUE(isLockerProcess(name)) << name;
    // Near misses must fail: i3lockx and xscreensaver-x show that a known beginning is not enough
    // for a match.
    for (const auto* name :
         {"", "soffice.bin", "xscreensaver-x", "i3lockx", "firefox-esr", "ksmserver"})
        EXPECT_FALSE(isLockerProcess(name)) << name;
    EXPECT_TRUE(isLockerClass("XScreenSaver"));
    EXPECT_TRUE(isLockerClass("i3lock"));
    // Case counts: this spelling passes as a process name but not as a class.
    EXPECT_FALSE(isLockerClass("xscreensaver"));
    EXPECT_FALSE(isLockerClass("Dunst"));
}

} // namespace
} // namespace orvanta
