/*
 * Checks how the window menu is found among an app's menus and how a window title is turned into
 * the positions of the items to press. Tables of menus and expected results go through find and
 * match, while positions, isSkippedMark and item equality get single checks. The shared items
 * differ in what they carry: minimize has a command key, separator an empty title, and those built
 * by titled at most a mark.
 */
#include "OrvantaKit/windows/WindowMenu.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using WindowMenu::Item;
using Positions = std::vector<std::size_t>;

Item titled(std::string title, std::optional<std::string> mark = std::nullopt) {
    return {std::move(title), std::nullopt, std::nullopt, std::move(mark)};
}

// The empty title is what makes this a separator; in the elimination rows the items before it are
// left out.
const Item separator{"", std::nullopt, std::nullopt, std::nullopt};
const Item minimize{"Minimize", "M", 0, std::nullopt};
const Item zoom = titled("Zoom");

TEST(WindowMenu, FindTakesTheFirstMenuWithCommandM) {
    const Item close{"Close", "W", std::nullopt, std::nullopt};
    struct Case {
        std::vector<std::vector<Item>> menus;
        std::optional<std::size_t> window;
    };
    // Modifiers that are absent or 0 both count as plain Command, while 2 does not, and the key
    // must be a capital M. With two fitting menus the first one, index 0, is taken.
    const Case cases[] = {
        {{{close}, {minimize, zoom}}, 1},
        {{{close}, {Item{"Minimize", "M", std::nullopt, std::nullopt}}}, 1},
        {{{close}, {Item{"Minimize All", "M", 2, std::nullopt}}}, std::nullopt}, // Shift+Command
        {{{close}, {Item{"Minimize", "m", 0, std::nullopt}}}, std::nullopt},
        {{{minimize}, {minimize}}, 0},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(WindowMenu::find(cases[i].menus), cases[i].window) << "case " << i;
}

TEST(WindowMenu, MatchByTitleShorteningOrElimination) {
    const std::string quarterly = "Quarterly figures for the board";
    struct Case {
        const char* what;
        std::string title;
        std::vector<Item> items;
        std::vector<std::string> others;
        Positions pressed;
    };
    // This second unmarked item keeps elimination from deciding a row: two items are then left
    // over, so a failed title match shows as an empty result.
    const Item bar = titled("Bar");
    // In the first-ellipsis row the item asks for a title that starts with "a" and ends with all
    // that follows its first ellipsis, which this title does not; a cut at the last ellipsis would
    // match. In the elimination row Minimize and Zoom stand before the separator and Inbox is
    // another window's title, so Drafts at 4 is left.
    const Case cases[] = {
        {"exact", "Report.pdf", {separator, titled("Report.pdf"), titled("Notes")}, {}, {1}},
        {"every exact item",
         "Report.pdf",
         {titled("Report.pdf"), titled("Report.pdf")},
         {},
         {0, 1}},
        {"shortened", quarterly, {titled("Inbox"), titled("Quarterly\u2026board")}, {}, {1}},
        {"no shorter than the title", quarterly, {titled(quarterly + "\u2026"), bar}, {}, {}},
        {"split at the first ellipsis",
         "a\u2026b middle c",
         {titled("a\u2026b\u2026c"), bar},
         {},
         {}},
        {"nothing before the ellipsis",
         "Quarterly figures",
         {titled("\u2026figures"), bar},
         {},
         {0}},
        {"composed title, decomposed item", "Caf\u00E9", {titled("Cafe\u0301"), bar}, {}, {0}},
        {"decomposed title, composed item",
         "Cafe\u0301 menu",
         {titled("Caf\u00E9\u2026"), bar},
         {},
         {0}},
        {"characters, not scalars", "Cafe\u0301s", {titled("Cafe\u2026"), bar}, {}, {}},
        {"minimised: not by title", "Report.pdf", {titled("Report.pdf", "\u25C6")}, {}, {}},
        {"minimised: not by shortening",
         quarterly,
         {titled("Quarterly\u2026board", "\u2666")},
         {},
         {}},
        {"minimised: not by elimination", "", {separator, titled("Drafts", "\u25CA")}, {}, {}},
        {"a checked exact title", "Inbox", {separator, titled("Inbox", "\u2713")}, {}, {1}},
        {"elimination",
         "",
         {minimize, zoom, separator, titled("Inbox"), titled("Drafts")},
         {"Inbox"},
         {4}},
        {"elimination leaving two",
         "",
         {minimize, separator, titled("Inbox"), titled("Drafts")},
         {},
         {}},
        {"elimination of a shortened other",
         "",
         {separator, titled("Quarterly\u2026board"), titled("Drafts")},
         {quarterly},
         {2}},
        {"elimination drops marked items",
         "Untitled",
         {separator, titled("Inbox", "\u2713"), titled("Drafts")},
         {"Drafts"},
         {}},
        {"elimination without a separator",
         "Untitled",
         {titled("Inbox"), titled("Drafts")},
         {"Drafts"},
         {0}},
        {"no candidates", "Report.pdf", {separator, separator}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowMenu::match(c.title, c.items, c.others), c.pressed) << c.what;
}

// Both items titled Inbox are returned, at 0 and 3, while the marked ones at 1 and 5 and the
// separator at 2 are left out even though their titles were asked for.
TEST(WindowMenu, SkippedMarksAndPositions) {
    const std::vector<Item> items = {
        titled("Inbox"),           titled("Drafts", "\u25C6"), separator,
        titled("Inbox", "\u2713"), titled("Cafe\u0301"),       titled("Sent", "\u2666"),
    };
    EXPECT_EQ(WindowMenu::positions(items, {"Inbox", "Drafts", "Caf\u00E9", "Sent", ""}),
              (Positions{0, 3, 4}));
    EXPECT_TRUE(WindowMenu::isSkippedMark(titled("x", "\u25CA")));
    EXPECT_FALSE(WindowMenu::isSkippedMark(titled("x", "\u2713")));
    EXPECT_FALSE(WindowMenu::isSkippedMark(titled("x")));
    EXPECT_EQ(titled("Caf\u00E9", "\u2713"), titled("Cafe\u0301", "\u2713"));
    // An absent mark and an empty one are different values.
    EXPECT_NE(titled("Cafe"), titled("Cafe", ""));
}

} // namespace
} // namespace orvanta
