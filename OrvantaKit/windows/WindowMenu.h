#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The rules for an app's Window menu as read through the accessibility interface: which menu it
// is, and which of its items stand for a given window. Texts compare under canonical equivalence
// and are measured in characters (grapheme clusters). Pure; any thread.
namespace WindowMenu {

// One menu item as read.
struct Item {
    std::string title; // empty when the item has none: a separator
    std::optional<std::string> commandKey;
    std::optional<std::int64_t> modifiers; // 0: Command alone
    std::optional<std::string> mark;       // shown before the title

    // All four fields equal, texts under canonical equivalence.
    bool operator==(const Item& other) const;
};

// Marks of minimised windows in the styles apps use: such an item brings nothing forward where
// the window could be taken from.
inline constexpr std::array<std::string_view, 3> skippedMarks = {"\u25C6", "\u2666", "\u25CA"};

// The position of the Window menu: the first menu holding Command-M with no other modifier.
std::optional<std::size_t> find(const std::vector<std::vector<Item>>& menus);

// The positions of the items to press for a window of this title (empty when it has none), in
// menu order: items with its exact title, else items whose title is a shortening of it ("…" in
// place of a middle part), else the one unmarked item of the window block that stands for none
// of the app's other windows. Empty when nothing matches.
std::vector<std::size_t> match(std::string_view windowTitle, const std::vector<Item>& items,
                               const std::vector<std::string>& otherTitles);

bool isSkippedMark(const Item& item);

// The items whose title is not empty, is one of `titles` and whose mark is not a skipped mark.
std::vector<std::size_t> positions(const std::vector<Item>& items,
                                   const std::set<std::string>& titles);

} // namespace WindowMenu

} // namespace orvanta
