/*
 * Runs the release notes list's logic on plain data, with no window or application object.
 * Markdown goes through ReleaseNotes::parse and then shownReleases, and each release that is left
 * is asked for its title and its grouped changes. The other two tests call runningBuild with a
 * key-value map and pieces with a single line of text.
 */
#include "Orvanta_Host/windows/WhatsNewList.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Kind = ReleaseNotes::ChangeKind;
using Group = WhatsNewList::Group;

TEST(WhatsNewList, ReleasesWithChangesGroupedByKind) {
    const auto notes = ReleaseNotes::parse("## [Unreleased]\n"
                                           "### Fixed\n- f1\n"
                                           "### New\n- n1\n"
                                           "### Fixed\n- f2\n"
                                           "## [2.0] (build 7)\n"
                                           "### Improved\n"
                                           "## [1.0] - 2025-5-1\n"
                                           "### Removed\n- r1\n"
                                           "### Changed\n- c1\n");
    // Three headings go in and two releases come out, since 2.0 has a heading but no change. The
    // size is asserted so that shown[1] is not read past the end.
    const auto shown = WhatsNewList::shownReleases(notes);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(WhatsNewList::sectionTitle(shown[0]), "Not Yet Released");
    // The order of the groups is not that of the text: New comes before Fixed although it was
    // written after it. The two Fixed sections merge into one group that keeps f1 before f2.
    EXPECT_EQ(WhatsNewList::groups(shown[0]),
              (std::vector<Group>{{Kind::new_, {"n1"}}, {Kind::fixed, {"f1", "f2"}}}));
    EXPECT_EQ(WhatsNewList::sectionTitle(shown[1]), "Version 1.0");
    // c1 stands under "Changed", which gives no group, so r1 is all that is left.
    EXPECT_EQ(WhatsNewList::groups(shown[1]), (std::vector<Group>{{Kind::removed, {"r1"}}}));
}

TEST(WhatsNewList, RunningBuildIsTheVersion) {
    EXPECT_EQ(WhatsNewList::runningBuild({{"CFBundleVersion", "42"}, {"OVCommit", "abc"}}), "42");
    // Without a bundle version the result is an en dash; the commit does not stand in for it.
    EXPECT_EQ(WhatsNewList::runningBuild({{"OVCommit", "abc"}}), "\u2013");
}

TEST(WhatsNewList, CodeBetweenBackticksIsAPieceOfItsOwn) {
    using Pieces = std::vector<WhatsNewList::Piece>;
    // Backticks count in pairs. In "`x` then ` open" the first two enclose x, and the third stays
    // in the plain text as a character. An empty pair gives no piece at all.
    const struct {
        const char* change;
        Pieces pieces;
    } cases[] = {
        {"plain", {{"plain", false}}},
        {"at the console (`--console`): yes",
         {{"at the console (", false}, {"--console", true}, {"): yes", false}}},
        {"`a` and `b`", {{"a", true}, {" and ", false}, {"b", true}}},
        {"one ` alone", {{"one ` alone", false}}},
        {"`x` then ` open", {{"x", true}, {" then ` open", false}}},
        {"``", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhatsNewList::pieces(c.change), c.pieces) << c.change;
}

} // namespace
} // namespace orvanta
