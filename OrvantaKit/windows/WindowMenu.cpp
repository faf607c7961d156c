/*
 * Finds an app's Window menu among its menus and picks the items that stand for a given window.
 * Texts are split into characters before titles are compared, and `isCandidate` drops separators
 * and items with a skipped mark. `match` goes from the strongest evidence to the weakest (exact
 * title, shortened title, elimination) and stops at the first that yields something. The positions
 * returned are indexes into the caller's item list, so they hold only while that list is
 * unchanged.
 */
#include "OrvantaKit/windows/WindowMenu.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <algorithm>

namespace orvanta::WindowMenu {
namespace {

using Characters = std::vector<icu::UnicodeString>;

Characters characters(std::string_view text) {
    return UnicodeText::characters(UnicodeText::unicode(text));
}

bool same(std::string_view a, std::string_view b) {
    return characters(a) == characters(b);
}

// Absent equals only absent: a missing text and an empty one are different.
bool sameIfPresent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b)
        return !a && !b;
    return same(*a, *b);
}

// Built once on first use and returned by reference; initialisation of a local static is
// thread-safe.
const icu::UnicodeString& ellipsis() {
    static const icu::UnicodeString text(UChar32(0x2026));
    return text;
}

// Whether `item` is `title` with a middle part replaced by "…": what comes before the first "…"
// begins the title, what comes after ends it, and together they are shorter than the title.
bool isShortening(const Characters& item, const Characters& title) {
    const auto cut = std::find(item.begin(), item.end(), ellipsis());
    if (cut == item.end())
        return false;
    const auto before = static_cast<std::size_t>(cut - item.begin());
    const auto after = static_cast<std::size_t>(item.end() - cut - 1);
    // Keeps the two parts from overlapping and the comparisons below inside the title. "ab…ba" has
    // 2 + 2 characters, so it cannot stand for the 3 of "aba", though that begins with "ab" and
    // ends with "ba". "Rep…pdf" has 3 + 3 and may stand for the 10 of "Report.pdf".
    if (before + after >= title.size())
        return false;
    return std::equal(item.begin(), cut, title.begin()) &&
           std::equal(cut + 1, item.end(), title.end() - static_cast<std::ptrdiff_t>(after));
}

bool isCandidate(const Item& item) {
    return !item.title.empty() && !isSkippedMark(item);
}

} // namespace

bool Item::operator==(const Item& other) const {
    return same(title, other.title) && sameIfPresent(commandKey, other.commandKey) &&
           modifiers == other.modifiers && sameIfPresent(mark, other.mark);
}

std::optional<std::size_t> find(const std::vector<std::vector<Item>>& menus) {
    // Modifiers that could not be read count as Command alone.
    for (std::size_t i = 0; i < menus.size(); ++i)
        for (const auto& item : menus[i])
            if (item.commandKey == "M" && item.modifiers.value_or(0) == 0)
                return i;
    return std::nullopt;
}

bool isSkippedMark(const Item& item) {
    if (!item.mark)
        return false;
    return std::any_of(skippedMarks.begin(), skippedMarks.end(),
                       [&](std::string_view mark) { return same(*item.mark, mark); });
}

std::vector<std::size_t> match(std::string_view windowTitle, const std::vector<Item>& items,
                               const std::vector<std::string>& otherTitles) {
    std::vector<Characters> titles;
    titles.reserve(items.size());
    for (const auto& item : items)
        titles.push_back(characters(item.title));
    // Positions are kept instead of items, so `titles[i]` and `items[i]` stay in step and the
    // results come out in menu order.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (isCandidate(items[i]))
            candidates.push_back(i);

    const Characters wanted = characters(windowTitle);
    if (!wanted.empty()) {
        std::vector<std::size_t> exact;
        for (auto i : candidates)
            if (titles[i] == wanted)
                exact.push_back(i);
        // Several windows may share a title, so all exact matches are returned and the choice is
        // left to the caller.
        if (!exact.empty())
            return exact;
        std::vector<std::size_t> shortened;
        for (auto i : candidates)
            if (isShortening(titles[i], wanted))
                shortened.push_back(i);
        if (!shortened.empty())
            return shortened;
    }

    // By elimination: the app lists its windows after the menu's last separator; the one
    // unmarked item there that names none of its other windows must be this one.
    std::vector<Characters> others;
    for (const auto& other : otherTitles)
        others.push_back(characters(other));
    // Shortened titles count here too, or another window's abbreviated item would be left over as
    // a false match.
    const auto standsForAnother = [&](const Characters& title) {
        return std::any_of(others.begin(), others.end(), [&](const Characters& other) {
            return title == other || isShortening(title, other);
        });
    };
    // Moves past each separator in turn and so ends after the last one; a menu without separators
    // is one block from position 0.
    std::size_t blockStart = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].title.empty())
            blockStart = i + 1;
    std::vector<std::size_t> remaining;
    // Any mark rules an item out here, not just the skipped ones.
    for (std::size_t i = blockStart; i < items.size(); ++i)
        if (!items[i].mark && isCandidate(items[i]) && !standsForAnother(titles[i]))
            remaining.push_back(i);
    // With two or more left there is no telling which is meant, so none is returned.
    if (remaining.size() == 1)
        return remaining;
    return {};
}

std::vector<std::size_t> positions(const std::vector<Item>& items,
                                   const std::set<std::string>& titles) {
    std::vector<Characters> wanted;
    for (const auto& title : titles)
        wanted.push_back(characters(title));
    // An empty text in `titles` matches nothing, because candidates have a title.
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!isCandidate(items[i]))
            continue;
        if (std::find(wanted.begin(), wanted.end(), characters(items[i].title)) != wanted.end())
            out.push_back(i);
    }
    return out;
}

} // namespace orvanta::WindowMenu
