/*
 * Prepares the text shown on covers: it tidies the owner's message and picks the highlight lines
 * that hold on a given desktop. Cleaning takes two passes, first over code points to replace or
 * remove them, then over user-perceived characters to join words and count the length. The build
 * must supply the summary line, or compilation stops.
 */
#include "OrvantaKit/covers/CoverMessage.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <algorithm>
#include <unicode/uchar.h>

#ifndef ORVANTA_SUMMARY
#error "ORVANTA_SUMMARY must be defined by the build"
#endif

namespace orvanta::CoverMessage {
namespace {

bool isBidiControl(UChar32 c) {
    return std::find(bidiControls.begin(), bidiControls.end(), static_cast<char32_t>(c)) !=
           bidiControls.end();
}

} // namespace

// unlockHighlight (3) and lockHighlight (4) pick lines by position, so reordering these means
// changing them too.
const std::array<std::string_view, 6> highlights = {
    ORVANTA_SUMMARY,
    "Every window at your device's own shape, sharp.",
    "End-to-end encrypted. Our servers never see your screen.",
    "Unlock this computer from your device.",
    "Locks the moment you disconnect.",
    "This computer's sound comes along.",
};

std::vector<std::size_t> shownHighlights(bool unlockOffered, bool canLock) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < highlights.size(); ++i) {
        if ((i == unlockHighlight && !unlockOffered) || (i == lockHighlight && !canLock))
            continue;
        shown.push_back(i);
    }
    return shown;
}

std::string clean(std::string_view text) {
    const icu::UnicodeString source = UnicodeText::unicode(text);
    icu::UnicodeString spaced;
    for (std::int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        // A code point beyond U+FFFF takes two UTF-16 units, so the step varies.
        i += U16_LENGTH(c);
        // In this order: a tab or a line feed is a control character too, and becomes a space.
        if (UnicodeText::isWhitespaceOrNewline(c))
            spaced.append(UChar32(0x20));
        else if (u_charType(c) != U_CONTROL_CHAR && !isBidiControl(c))
            spaced.append(c);
    }

    // Words are split at characters that are a lone space: a space carrying a combining mark is
    // a character of its own, and stays.
    const auto bounds = UnicodeText::characterBoundaries(spaced);
    icu::UnicodeString joined;
    std::size_t characters = 0;
    bool pendingSpace = false;
    // Boundaries enclose the characters, so there is one more of them than characters.
    for (std::size_t i = 0; i + 1 < bounds.size() && characters < longest; ++i) {
        const auto character = spaced.tempSubStringBetween(bounds[i], bounds[i + 1]);
        if (character == icu::UnicodeString(UChar32(0x20))) {
            // A space is held back until a word follows, which drops leading and trailing ones and
            // folds runs into one.
            pendingSpace = !joined.isEmpty();
            continue;
        }
        if (pendingSpace) {
            joined.append(UChar32(0x20));
            pendingSpace = false;
            ++characters;
            // The space may take the last place; the trim below then removes it, leaving 79
            // characters.
            if (characters == longest)
                break;
        }
        joined.append(character);
        ++characters;
    }
    return UnicodeText::utf8(UnicodeText::trimmed(joined));
}

} // namespace orvanta::CoverMessage
