/*
 * Checks how ComputerName::prettyFrom takes PRETTY_HOSTNAME out of a machine-info file, with shell
 * quoting undone, and that a missing file gives no name.
 */
#include "platform/linux/ComputerName.h"

#include "OrvantaKit/testing/TestFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orvanta {
namespace {

TEST(ComputerName, ReadsThePrettyHostNameAsTheShellWould) {
    testing::TestFolder folder;
    const auto file = folder / "machine-info";
    struct Case {
        const char* contents;
        std::optional<std::string> name;
    };
    // Double quotes keep an apostrophe, single quotes keep double quotes, and a backslash outside
    // quotes yields the character after it. The last assignment wins, as in a shell, and an empty
    // value counts as no name.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Anna's Studio\"\nCHASSIS=desktop\n", "Anna's Studio"},
        {"CHASSIS=desktop\nPRETTY_HOSTNAME='Büro \"Mac\"'\n", "Büro \"Mac\""},
        {"PRETTY_HOSTNAME=plain\\ name\n", "plain name"},
        {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"# PRETTY_HOSTNAME=commented\nICON_NAME=computer\n", std::nullopt},
    };
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.contents;
        EXPECT_EQ(ComputerName::prettyFrom(file), c.name) << c.contents;
    }
    EXPECT_EQ(ComputerName::prettyFrom(folder / "missing"), std::nullopt);
}

} // namespace
} // namespace orvanta
