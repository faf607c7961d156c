/*
 * Does its text work on ICU's UTF-16 strings, converting UTF-8 on the way in and out. Offsets
 * count UTF-16 units, not bytes or characters. Where ICU can't supply its break or normalisation
 * data, the functions return a plainer result instead of failing.
 */
#include "OrvantaKit/support/UnicodeText.h"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace orvanta::UnicodeText {

icu::UnicodeString unicode(std::string_view utf8) {
    // ICU's reader substitutes U+FFFD for each maximal ill-formed subpart.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    return text.toUTF8String(out);
}

std::string validUtf8(std::string_view text) {
    return utf8(unicode(text));
}

std::vector<std::int32_t> characterBoundaries(const icu::UnicodeString& text) {
    // The leading 0 is there for empty text too, which gives {0} and so no characters.
    std::vector<std::int32_t> bounds{0};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) {
        // Without break data each scalar counts as a character: still bounded, still whole scalars.
        for (std::int32_t i = 0; i < text.length();) {
            // A scalar outside the basic plane takes two units: "a" followed by U+1F600 gives the
            // bounds 0, 1, 3.
            i += U16_LENGTH(text.char32At(i));
            bounds.push_back(i);
        }
        return bounds;
    }
    clusters->setText(text);
    clusters->first();
    for (auto next = clusters->next(); next != icu::BreakIterator::DONE; next = clusters->next())
        bounds.push_back(next);
    return bounds;
}

std::vector<icu::UnicodeString> characters(const icu::UnicodeString& text) {
    const auto bounds = characterBoundaries(text);
    std::vector<icu::UnicodeString> out;
    out.reserve(bounds.size() - 1);
    // Composing each piece after the split makes "e" with U+0301 equal to the single scalar
    // U+00E9.
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        out.push_back(canonical(text.tempSubStringBetween(bounds[i], bounds[i + 1])));
    return out;
}

icu::UnicodeString canonical(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // On failure the text stays as it was, so equivalent spellings may then compare unequal.
    if (U_FAILURE(status) || !nfc)
        return text;
    icu::UnicodeString out = nfc->normalize(text, status);
    return U_FAILURE(status) ? text : out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    // The whole text and the empty prefix end on a boundary by nature, so no search is needed.
    if (text.size() == prefix.size() || prefix.empty())
        return true;
    // The prefix must end where a character ends.
    const auto bounds = characterBoundaries(unicode(text));
    // Measured in UTF-16 units, as the bounds are: U+00E9 and a space are three bytes but two
    // units.
    const auto prefixLength = unicode(prefix).length();
    return std::find(bounds.begin(), bounds.end(), prefixLength) != bounds.end();
}

bool isWhitespaceOrNewline(UChar32 c) {
    const auto category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
           category == U_PARAGRAPH_SEPARATOR || (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    std::int32_t start = 0;
    std::int32_t end = text.length();
    while (start < end && isWhitespaceOrNewline(text.char32At(start)))
        start += U16_LENGTH(text.char32At(start));
    // char32At gives the whole scalar even if end − 1 falls on the second half of a surrogate
    // pair.
    while (end > start && isWhitespaceOrNewline(text.char32At(end - 1)))
        end -= U16_LENGTH(text.char32At(end - 1));
    return text.tempSubStringBetween(start, end);
}

std::string trimmed(std::string_view text) {
    return utf8(trimmed(unicode(text)));
}

} // namespace orvanta::UnicodeText
