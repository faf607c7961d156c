#include "Orvanta_Host/about/ThisBuild.h"

#include <gtest/gtest.h>

#include <regex>

namespace orvanta {
namespace {

// The record the build wrote: the project's version and, from a git tree, where the build came
// from.
TEST(ThisBuild, RecordsTheVersionAndTheRevision) {
    const auto& info = ThisBuild::info();
    ASSERT_TRUE(info.contains("CFBundleVersion"));
    EXPECT_EQ(info.at("CFBundleVersion"), ORVANTA_VERSION);
    if (info.contains("OVCommit")) {
        EXPECT_TRUE(std::regex_match(info.at("OVCommit"), std::regex("[0-9a-f]{7,40}")))
            << info.at("OVCommit");
        const auto dirty = info.at("OVDirty");
        EXPECT_TRUE(dirty == "YES" || dirty == "NO") << dirty;
        EXPECT_TRUE(info.contains("OVBranch"));
    }
    EXPECT_EQ(ThisBuild::description(), buildDescription(info));
    EXPECT_TRUE(ThisBuild::description().starts_with(ORVANTA_VERSION));
}

} // namespace
} // namespace orvanta
