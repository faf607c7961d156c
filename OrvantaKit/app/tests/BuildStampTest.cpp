/*
 * Checks the one-line description made from a build's keys: the version, then a comma and the
 * commit, with `-dirty` joined to the commit and the branch after a space.
 */
#include "OrvantaKit/app/BuildStamp.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(BuildStamp, DescribesTheBuild) {
    struct Case {
        const char* what;
        BuildInfo info;
        std::string description;
    };
    // The dirty mark and the branch depend on the commit: without one, `main` and `YES` are left
    // out and just `42` remains. An en dash takes the place of a missing version, so the
    // description is never empty.
    const Case cases[] = {
        {"a changed tree on a branch",
         {{"CFBundleVersion", "42"},
          {"OVCommit", "3f2a91c"},
          {"OVBranch", "main"},
          {"OVDirty", "YES"}},
         "42, 3f2a91c-dirty main"},
        {"a clean tree", {{"CFBundleVersion", "42"}, {"OVCommit", "3f2a91c"}}, "42, 3f2a91c"},
        {"no branch (a detached checkout)",
         {{"CFBundleVersion", "42"}, {"OVCommit", "3f2a91c"}, {"OVBranch", ""}, {"OVDirty", "NO"}},
         "42, 3f2a91c"},
        {"only YES is dirty",
         {{"CFBundleVersion", "42"}, {"OVCommit", "a"}, {"OVDirty", "yes"}},
         "42, a"},
        {"1 is not dirty either",
         {{"CFBundleVersion", "42"}, {"OVCommit", "a"}, {"OVDirty", "1"}},
         "42, a"},
        {"no commit: the version alone",
         {{"CFBundleVersion", "42"}, {"OVBranch", "main"}, {"OVDirty", "YES"}},
         "42"},
        {"an empty commit is none", {{"CFBundleVersion", "42"}, {"OVCommit", ""}}, "42"},
        {"no version", {{"OVCommit", "3f2a91c"}}, "\u2013, 3f2a91c"},
        {"nothing at all", {}, "\u2013"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildDescription(c.info), c.description) << c.what;
}

} // namespace
} // namespace orvanta
