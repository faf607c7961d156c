/*
 * Checks the release notes from file to subtitle: the heading grammar, the sorting of items under
 * releases and kinds, the line breaks and the text shown. The parser tests compare whole `Release`
 * values, so a field filled in by mistake fails just as a missing one does. Lines that don't fit
 * the grammar are skipped without an error. The subtitle test changes ICU's default time zone for
 * the whole process and has to put it back.
 */
#include "OrvantaKit/app/ReleaseNotes.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <unicode/timezone.h>

namespace orvanta {
namespace {

using Kind = ReleaseNotes::ChangeKind;
using Release = ReleaseNotes::Release;

// Fields left out stay empty, so an expected value names only what the parser should find.
Release release(std::string version, std::optional<std::string> date = std::nullopt,
                std::optional<std::int64_t> build = std::nullopt,
                std::vector<ReleaseNotes::Change> changes = {}) {
    return {std::move(version), std::move(date), build, std::move(changes)};
}

TEST(ReleaseNotes, ReleaseHeadings) {
    struct Case {
        std::string line;
        std::vector<Release> releases;
    };
    // The parser checks a date for its shape alone: 2025-02-30 is kept as written, and it is
    // `subtitle` that leaves out a day that doesn't exist. Date and build are both optional, but
    // the line must start with exactly `## [` and the bracket must close.
    const Case cases[] = {
        {"## [2.3] - 2025-05-01 (build 230)", {release("2.3", "2025-05-01", 230)}},
        {"## [Unreleased]", {release("Unreleased")}},
        {"## [1.0] (build 12)", {release("1.0", std::nullopt, 12)}},
        {"## [1.0] - 2025-5-1 (build 3)", {release("1.0")}}, // the rest after a bad date is ignored
        {"## [1.0] - 2025-05-01 trailing words", {release("1.0", "2025-05-01")}},
        {"## [1.0] (build 99999999999999999999)", {release("1.0")}}, // a build past any number
        {"## [2.0 beta] - 2025-02-30", {release("2.0 beta", "2025-02-30")}},
        {"##  [1.0]", {}},
        {"## [1.0", {}},
        {" ## [1.0]", {}},
        {"### [1.0]", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReleaseNotes::parse(c.line).releases, c.releases) << c.line;
}

TEST(ReleaseNotes, ChangesGoUnderTheLastReleaseByKind) {
    // An unknown kind, such as `Changed` or `New ` with its trailing space, ends the kind before
    // it, so the items below are dropped instead of landing under the previous heading. A release
    // heading ends the kind too.
    const std::string text = "- before any release\n"
                             "## [2.0] - 2025-06-01\n"
                             "### New\n"
                             "- Windows come over\n"
                             " - indented: nothing\n"
                             "-no space: nothing\n"
                             "### Changed\n"
                             "- under an unknown kind\n"
                             "### Fixed\n"
                             "- A crash\n"
                             "### New \n"
                             "- under \"New \": skipped\n"
                             "## [1.0]\n"
                             "- no kind since the heading\n"
                             "### Removed\n"
                             "- The old menu\n"
                             "### Improved\n"
                             "- Sound\n"
                             "## [0.9]\n"
                             "### New\n";
    // Changes keep the order of the file, not that of `allKinds`: Removed comes before Improved in
    // 1.0. A release without items is still listed.
    const std::vector<Release> expected = {
        release("2.0", "2025-06-01", std::nullopt,
                {{Kind::new_, "Windows come over"}, {Kind::fixed, "A crash"}}),
        release("1.0", std::nullopt, std::nullopt,
                {{Kind::removed, "The old menu"}, {Kind::improved, "Sound"}}),
        release("0.9"),
    };
    EXPECT_EQ(ReleaseNotes::parse(text).releases, expected);
}

TEST(ReleaseNotes, EveryLineBreakEndsALine) {
    // The last entry is a run of mixed breaks: the empty lines it makes end neither the release
    // nor its kind.
    for (const std::string lineBreak :
         {"\n", "\r\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029", "\n\n\r\n"}) {
        const auto notes =
            ReleaseNotes::parse("## [1.0]" + lineBreak + "### New" + lineBreak + "- A" + lineBreak);
        EXPECT_EQ(notes.releases, std::vector<Release>{release("1.0", std::nullopt, std::nullopt,
                                                               {{Kind::new_, "A"}})});
    }
}

TEST(ReleaseNotes, Subtitle) {
    struct Case {
        Release release;
        const char* locale;
        std::string subtitle;
    };
    // The unreleased case has a date and a build 9 of its own, and both give way to the running
    // build, 231, passed below. A part that is missing or not a real day takes its separator with
    // it, down to an empty subtitle.
    const Case cases[] = {
        {release("Unreleased", "2025-05-01", 9), "en_US", "In this build (231)"},
        {release("2.3", "2025-05-01", 230), "en_US", "May 1, 2025 \u00B7 Build 230"},
        {release("2.3", "2025-05-01"), "de_DE", "1. Mai 2025"},
        {release("2.3", "2024-02-29"), "en_US", "February 29, 2024"},
        {release("1.0", std::nullopt, 12), "en_US", "Build 12"},
        {release("1.0", "2025-02-30", 5), "en_US", "Build 5"}, // no such day
        {release("1.0", "2023-02-29"), "en_US", ""},
        {release("1.0"), "en_US", ""},
    };
    // The day written is the day shown, wherever the Mac is.
    const std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
    // Midnight GMT on May 1 is still April 30 in Los Angeles, so a date formatted in the default
    // zone would come out a day early. ICU takes ownership of the zone passed to `adoptDefault`.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/Los_Angeles"));
    for (const auto& c : cases)
        EXPECT_EQ(c.release.subtitle("231", c.locale), c.subtitle) << c.release.version;
    // `setDefault` copies the zone, so `saved` still owns its own. `EXPECT_EQ` goes on after a
    // failure, so a failed case above doesn't keep the old zone from being restored.
    icu::TimeZone::setDefault(*saved);

    EXPECT_TRUE(release("2.3").isReleased());
    EXPECT_FALSE(release("Unreleased").isReleased());
}

TEST(ReleaseNotes, LoadReadsOnlyUtf8Files) {
    testing::TestFolder folder;
    // Returns the path so that a file can be written and loaded in one expression; the stream is
    // closed before that.
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    EXPECT_EQ(ReleaseNotes::load(write("good.md", "## [1.0]\n### Fixed\n- Caf\u00E9\n")).releases,
              std::vector<Release>{
                  release("1.0", std::nullopt, std::nullopt, {{Kind::fixed, "Caf\u00E9"}})});
    // The byte 0xFF can't occur in UTF-8. It stands in the last item, yet the release above it is
    // lost too: the file is taken whole or not at all.
    EXPECT_TRUE(
        ReleaseNotes::load(write("bad.md", "## [1.0]\n### Fixed\n- \xFF\n")).releases.empty());
    EXPECT_TRUE(ReleaseNotes::load(folder / "missing.md").releases.empty());
}

} // namespace
} // namespace orvanta
