/*
 * Checks how acknowledgements are parsed from Markdown, written out as one text and loaded from a
 * file. The parsing cases work on strings alone, and the load test writes its own files into a
 * test folder. An entry's third field tells whether it stood under the `## In Orvanta Host`
 * heading, and the flag passed to `text` and `entries` decides whether such entries are kept.
 */
#include "OrvantaKit/app/Acknowledgements.h"
#include "OrvantaKit/testing/TestFolder.h"

#include <fstream>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Entry = Acknowledgements::Entry;

TEST(Acknowledgements, ParsesEntriesAndTheHostOnlySection) {
    struct Case {
        const char* what;
        std::string markdown;
        std::vector<Entry> entries;
    };
    // The section heading has to match exactly: with a trailing space, a second space or a
    // carriage return it no longer counts, and the entries below it come out with `false`.
    const Case cases[] = {
        {"two sections",
         "### A\nx\n## In Orvanta Host\n### B\ny",
         {{"A", "x", false}, {"B", "y", true}}},
        {"a trailing space in the section heading",
         "## In Orvanta Host \n### B\ny",
         {{"B", "y", false}}},
        {"two spaces in the section heading", "##  In Orvanta Host\n### B\ny", {{"B", "y", false}}},
        {"a carriage return stays part of its line",
         "## In Orvanta Host\r\n### B\r\ny\r\n",
         {{"B\r", "y", false}}},
        {"another section ends the host's",
         "## In Orvanta Host\n### B\n## Both\n### C\n",
         {{"B", "", true}, {"C", "", false}}},
        {"a title keeps the section", "## In Orvanta Host\n# Title\n### B\n", {{"B", "", true}}},
        {"names trimmed of spaces and tabs", "###   \t Name  \t\nx", {{"Name", "x", false}}},
        {"blank lines trimmed at the ends only",
         "### A\n\n \nline 1\n\nline 2\n\n\t\n",
         {{"A", "line 1\n\nline 2", false}}},
        {"lines outside entries dropped",
         "before\n# Title\nunder a title\n### A\nx\n## S\nunder a section\n",
         {{"A", "x", false}}},
        {"hashes without a space are body text",
         "### A\n##\n###\n#x",
         {{"A", "##\n###\n#x", false}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Acknowledgements::parse(c.markdown).entries(), c.entries) << c.what;
}

TEST(Acknowledgements, TextOfTheChosenEntries) {
    const auto acknowledgements =
        Acknowledgements::parse("### A\nx\n## In Orvanta Host\n### B\ny\n## Everyone\n### C\n");
    // Each entry is its title, a blank line and its body, with three line feeds before the next; C
    // has no body, so the text ends right after its blank line.
    EXPECT_EQ(acknowledgements.text(true), "A\n\nx\n\n\nB\n\ny\n\n\nC\n\n");
    EXPECT_EQ(acknowledgements.text(false), "A\n\nx\n\n\nC\n\n");
    EXPECT_EQ(acknowledgements.entries(false),
              (std::vector<Entry>{{"A", "x", false}, {"C", "", false}}));
    EXPECT_EQ(Acknowledgements().text(true), "");
}

TEST(Acknowledgements, LoadReadsOnlyUtf8Files) {
    testing::TestFolder folder;
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before `load` reads it.
    std::ofstream(folder / "good.md", std::ios::binary) << "### Qt\nLGPL \u00A9\n";
    // The byte 0xC0 can't occur in UTF-8, so nothing is read from the file, although its heading
    // line is valid by itself.
    std::ofstream(folder / "bad.md", std::ios::binary) << "### Qt\n\xC0\n";
    EXPECT_EQ(Acknowledgements::load(folder / "good.md").entries(),
              (std::vector<Entry>{{"Qt", "LGPL \u00A9", false}}));
    EXPECT_TRUE(Acknowledgements::load(folder / "bad.md").entries().empty());
    EXPECT_TRUE(Acknowledgements::load(folder / "missing.md").entries().empty());
}

} // namespace
} // namespace orvanta
