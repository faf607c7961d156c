/*
 * Checks that MachineIdentifier::read accepts a machine-id file only when it holds exactly one
 * well-formed identifier, and gives nothing for other contents or a missing file.
 */
#include "platform/linux/MachineIdentifier.h"

#include "OrvantaKit/testing/TestFolder.h"

#include <fstream>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(MachineIdentifier, ReadsOnlyAWellFormedIdentifier) {
    testing::TestFolder folder;
    const auto file = folder / "machine-id";
    const std::string id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    struct Case {
        std::string contents;
        std::optional<std::string> expected;
    };
    // Well-formed means 32 lowercase hexadecimal digits with or without a line feed. Capitals, a
    // 33rd digit or a leading space are refused, not corrected or trimmed.
    const Case cases[] = {
        {id + "\n", id},
        {id, id},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"uninitialized\n", std::nullopt}, // what first boot leaves until systemd sets one
        {"3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", std::nullopt},
        {id + "0\n", std::nullopt},
        {" " + id + "\n", std::nullopt},
    };
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.contents;
        EXPECT_EQ(MachineIdentifier::read(file), c.expected) << c.contents;
    }
    EXPECT_EQ(MachineIdentifier::read(folder / "missing"), std::nullopt);
}

} // namespace
} // namespace orvanta
