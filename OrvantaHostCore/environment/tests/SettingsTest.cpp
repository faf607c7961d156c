/*
 * Checks how settings turn stored text into typed values, and how IniSettings keeps them in a
 * file. Integers and booleans are read from the same text that setText writes, so text of the
 * wrong form gives no value instead of a default. The file tests write with one IniSettings and
 * read with another, and then check where the default file lies.
 */
#include "OrvantaHostCore/environment/Settings.h"

#include "OrvantaHostCore/testing/FakeEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace orvanta {
namespace {

TEST(Settings, IntegersAreWholeSixtyFourBitNumbersWrittenPlainly) {
    MemorySettings settings;
    // The largest signed 64-bit number is accepted and the next one up is not, so overflow gives
    // nothing rather than a wrapped or clamped number.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"1331036162", 1331036162},
        {"-12", -12},
        {"4294967296", 4294967296},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"12.0", std::nullopt},
        {"1e3", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"+12", std::nullopt},
        {"0x10", std::nullopt},
        {"twelve", std::nullopt},
    };
    for (const auto& [text, number] : cases) {
        settings.setText("key", text);
        EXPECT_EQ(settings.integer("key"), number) << text;
    }
    settings.remove("key");
    EXPECT_FALSE(settings.integer("key"));
    settings.setBoolean("flag", true);
    EXPECT_EQ(settings.boolean("flag"), true);
    settings.setText("flag", "yes");
    EXPECT_FALSE(settings.boolean("flag"));
}

TEST(Settings, AnIniFileInAPrivateFolderKeepsThemAcrossRuns) {
    test::FakeEnvironment scratch; // only for a folder of its own
    const auto file = scratch.folder / "config" / "Orvanta Host" / "settings.ini";
    {
        // The folder is checked before any value is set, so opening the settings must already have
        // made it, for its owner only. The block ends this object before the file is opened again.
        IniSettings settings(file);
        struct stat status {};
        ASSERT_EQ(::stat(file.parent_path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        settings.setInteger("virtualDisplaySerial", 4294967296);
        settings.setText("coverMessage", "Back soon, with a comma");
        settings.setBoolean("hevcCheck", false);
    }
    IniSettings again(file);
    EXPECT_EQ(again.integer("virtualDisplaySerial"), 4294967296);
    EXPECT_EQ(again.text("coverMessage"), "Back soon, with a comma");
    EXPECT_EQ(again.boolean("hevcCheck"), false);
    again.remove("hevcCheck");
    // A new object sees the removal while the one that made it is still alive.
    EXPECT_FALSE(IniSettings(file).text("hevcCheck"));

    // A hand-edited value that the file holds as a list is no text.
    std::ofstream(file, std::ios::app) << "listed=1,2\n";
    EXPECT_FALSE(IniSettings(file).text("listed"));
}

TEST(Settings, TheFileFollowsTheDesktopConventions) {
    const char* home = std::getenv("HOME");
    // Copied, because the pointer from getenv may no longer hold once setenv changes HOME.
    const std::string savedHome = home != nullptr ? home : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    // A relative XDG_CONFIG_HOME counts as unset, so the path falls back to .config under HOME;
    // the absolute one below is used.
    EXPECT_EQ(IniSettings::defaultFile(), "/home/someone/.config/Orvanta Host/settings.ini");
    ::setenv("XDG_CONFIG_HOME", "/config", 1);
    EXPECT_EQ(IniSettings::defaultFile(), "/config/Orvanta Host/settings.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
} // namespace orvanta
