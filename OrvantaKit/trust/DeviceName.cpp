#include "OrvantaKit/trust/DeviceName.h"

#include <array>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <vector>

namespace orvanta {
namespace {

// Scalars that draw nothing although no property says so: the Hangul fillers and the blank
// Braille pattern, favourites for names that look empty.
constexpr std::array<UChar32, 5> visuallyEmpty = {0x115F, 0x1160, 0x3164, 0xFFA0, 0x2800};

bool isBlank(UChar32 c) {
    const auto category = u_charType(c);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR)
        return true;
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
    for (UChar32 empty : visuallyEmpty)
        if (c == empty)
            return true;
    return false;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    return text.toUTF8String(out);
}

// Each blank scalar replaced by `replacement`, or dropped when there is none.
icu::UnicodeString withoutBlanks(const icu::UnicodeString& text,
                                 std::optional<UChar32> replacement) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (!isBlank(c))
            out.append(c);
        else if (replacement)
            out.append(*replacement);
    }
    return out;
}

// The offsets where characters start, and the text's end: n characters give n + 1 offsets.
std::vector<int32_t> characterBoundaries(const icu::UnicodeString& text) {
    std::vector<int32_t> bounds{0};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) {
        // Without break data each scalar counts as a character: still bounded, still whole scalars.
        for (int32_t i = 0; i < text.length();) {
            i += U16_LENGTH(text.char32At(i));
            bounds.push_back(i);
        }
        return bounds;
    }
    clusters->setText(text);
    clusters->first();
    for (int32_t next = clusters->next(); next != icu::BreakIterator::DONE; next = clusters->next())
        bounds.push_back(next);
    return bounds;
}

// Splits at whitespace characters (a character whose first scalar is White_Space), drops empty
// pieces and joins the rest with single spaces.
icu::UnicodeString collapsedWhitespace(const icu::UnicodeString& text) {
    const auto bounds = characterBoundaries(text);
    icu::UnicodeString out;
    bool pendingSpace = false;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const int32_t start = bounds[k];
        if (u_isUWhiteSpace(text.char32At(start))) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out.append(UChar32(0x20));
        pendingSpace = false;
        out.append(text, start, bounds[k + 1] - start);
    }
    return out;
}

icu::UnicodeString firstCharactersOf(const icu::UnicodeString& text, std::size_t count) {
    const auto bounds = characterBoundaries(text);
    if (bounds.size() - 1 <= count)
        return text;
    return icu::UnicodeString(text, 0, bounds[count]);
}

// Case folding, then the diacritics of the decomposed form dropped: the nonspacing marks that
// Unicode calls diacritics, so accents go while vowel signs of other scripts stay.
icu::UnicodeString folded(const icu::UnicodeString& text) {
    icu::UnicodeString caseless(text);
    caseless.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return caseless;
    const icu::UnicodeString decomposed = nfd->normalize(caseless, status);
    if (U_FAILURE(status))
        return caseless;
    icu::UnicodeString out;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK && u_hasBinaryProperty(c, UCHAR_DIACRITIC))
            continue;
        out.append(c);
    }
    return out;
}

icu::UnicodeString comparable(std::string_view name) {
    const icu::UnicodeString visible = withoutBlanks(unicode(name), std::nullopt);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString normal = visible;
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfkc->normalize(visible, status);
        if (U_SUCCESS(status))
            normal = composed;
    }
    return collapsedWhitespace(folded(normal));
}

} // namespace

namespace DeviceName {

std::string clean(std::optional<std::string_view> name) {
    const icu::UnicodeString spaced = withoutBlanks(unicode(name.value_or("")), UChar32(0x20));
    const icu::UnicodeString tidy = firstCharactersOf(collapsedWhitespace(spaced), maxLength);
    if (tidy.isEmpty())
        return std::string(fallback);
    return utf8(tidy);
}

bool sameName(std::string_view first, std::string_view second) {
    return comparable(first) == comparable(second);
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    return utf8(firstCharactersOf(unicode(text), count));
}

std::size_t characterCount(std::string_view text) {
    return characterBoundaries(unicode(text)).size() - 1;
}

} // namespace DeviceName

bool containsControlOrBidi(std::string_view text) {
    const icu::UnicodeString scalars = unicode(text);
    for (int32_t i = 0; i < scalars.length();) {
        const UChar32 c = scalars.char32At(i);
        i += U16_LENGTH(c);
        const auto category = u_charType(c);
        if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) || category == U_CONTROL_CHAR ||
            category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR)
            return true;
    }
    return false;
}

} // namespace orvanta
